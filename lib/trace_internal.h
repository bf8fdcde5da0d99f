// Records shared by the debug tracer (trace.cpp) and its command reader
// (trace_commands.cpp).  Nothing outside those two files and their tests
// includes this header.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace kit {

/// Modes of a traced function, as debug commands set them.
enum DbgMode : int { DBG_OFF = 0, DBG_ONDIS = 1, DBG_ON = 2, DBG_KEEP = 3 };

/// A test value that no command has set.
inline constexpr int DTST_UNSET = -2;

/// Longest function name the tracer keeps.
inline constexpr int DBG_NAMELEN = 65;

/// A trace file; every entry naming the same file shares one record.
struct DBGOUT {
    std::string name;
    FILE *fp = nullptr;   ///< open stream, or null until first used
    bool failed = false;  ///< could not be opened: standard output serves it
    DBGOUT *next = nullptr;
};

/// A function that must (blank kind), must not ('!') or may ('+') be on the
/// trace stack for an entry to apply.
struct DBGPREQ {
    std::string name;
    char kind;
};

/// One entry of the dbgcmd data base: the settings a command gives a function.
struct DBGCMD {
    std::string name;
    int mode = DBG_OFF;
    int detail = 0;
    int inherit = 1;
    int dtst[2] = {DTST_UNSET, DTST_UNSET};
    int npreq = 0;  ///< prerequisite words given, bad ones included
    std::vector<DBGPREQ> preq;
    DBGOUT *output = nullptr;
    DBGCMD *prev = nullptr;
    DBGCMD *next = nullptr;
};

/// The dbgcmd data base, in the order its entries were made.
extern DBGCMD *dbgcmdhd, *dbgcmdtl;

/// First entry for name, or null (at once when the data base is empty).
DBGCMD *dbgcmd_find(const char *name);
/// Releases the data base and its prerequisites, closes every trace file and
/// releases the file records.
void dbgcmd_release();

/// Name of the current traced function, or null when nothing is traced.
const char *dbgcurrent();
/// Formats into out, grown to fit the whole text.
void dbgformat(std::string &out, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
/// Makes the trace stream standard output and installs the message copy.
void dbgstart();
/// Enters a traced function whose entry text is written as it stands.
void edbg_text(const char *text);
/// Returns the tracer to its state before initdbg: no frames, no data base,
/// no trace files, trace stream unset.  For tests that run several traces.
void dbgreset();

}  // namespace kit
