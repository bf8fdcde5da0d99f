// What the source reader (reader.cpp) and its callers share: the events the
// reader cuts a file into, the sink it sends them to, and the sink that
// hands them to the scanners at once, on whatever thread reads (the main
// thread, or a worker scanning ahead: scan_ahead.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tagger/tagger.h"

namespace tagger {

/// Where an event was met: the reader's position as the scanners read it.
struct Spot {
    long line_no;      ///< number of the line last read
    long line_offset;  ///< offset of the line last read by the main loop
    int string_c;      ///< the literal just before was "C"
    int elsedepth;     ///< #if depth of the outermost #else branch being read, else 0
    char *line;        ///< the text of the line
};

/// The reader's own messages.
enum class Note : uint8_t { instring, incomment, endifs, nonascii };

/// What the reader sends the events of one file to.
class Sink {
public:
    virtual ~Sink() = default;
    /// A token: an identifier in word (empty for a single character) whose
    /// last character, or the character, is at position within the line.
    /// Leaves in at.string_c the "C" mark of the next token; false when the
    /// reading is to stop.
    virtual bool token(Spot &at, char *word, char *position) = 0;
    /// The name of a #define.
    virtual void define(const Spot &at, char *name) = 0;
    /// A line of a #pragma asm block.
    virtual void asmline(const Spot &at) = 0;
    /// A line of a language whose scanner takes lines whole.
    virtual void line(const Spot &at) = 0;
    /// A reader message.
    virtual void note(const Spot &at, Note n) = 0;
    /// The end of the file, at the position the reading stopped.
    virtual void end(const Spot &at) = 0;
};

/// The sink that publishes each event's position and calls the language's
/// scanner at once.
class DirectSink final : public Sink {
public:
    explicit DirectSink(int language) : language_(language) {}
    bool token(Spot &at, char *word, char *position) override;
    void define(const Spot &at, char *name) override;
    void asmline(const Spot &at) override;
    void line(const Spot &at) override;
    void note(const Spot &at, Note n) override;
    void end(const Spot &at) override;

private:
    int language_;
};

/// Hands an event's position to the modules that read it.
inline void publish(const Spot &at) {
    curline = at.line_no;
    curoffset = at.line_offset;
    stringC = at.string_c;
}

// The events met most often are defined here, so that they reach the
// scanners without a call through the sink.  The C scanner clears the "C"
// mark after every token; the yacc scanner leaves it as it was.
inline bool DirectSink::token(Spot &at, char *word, char *position) {
    publish(at);
    const bool go = languages[language_].token(word, position, at.line, at.elsedepth) != SCAN_STOP;
    at.string_c = stringC;
    return go;
}

inline void DirectSink::define(const Spot &at, char *name) {
    publish(at);
    makeLabel(name, at.line, CODE_RECORDED, TTdefine);
}

inline void DirectSink::asmline(const Spot &at) {
    publish(at);
    tagger::asmline(at.line);
}

/// Whether a file is to be read (-h passes over other names), with the -v
/// line; sets up the position, the "C" mark and the tree for the file.
bool startfile(const char *filename, int language);
/// Reads an open file to its end (or to a stop), sending its events to the
/// sink; the number of bytes read.
long readfile(FILE *fp, int language, Sink &sink);
/// Reads a file's bytes held in memory, as readfile reads the open file.
void readbytes(const char *data, size_t size, int language, Sink &sink);

/// The reader's state between two lines of a file: where the next line
/// starts, the lines before it, and what those lines leave open.
struct ReaderState {
    size_t offset = 0;  ///< of the next line
    long line_no = 0;   ///< lines read before it
    int ifdepth = 0;
    int elsedepth = 0;
    int asmmode = 0;
    int string_c = 0;
    bool operator==(const ReaderState &) const = default;
};

/// Reads the lines of a file held in memory from the one at state.offset up
/// to end, in state, and leaves there the state at end.  last: end is the
/// file's end, and the sink has the end of file.  Else false when those
/// lines cannot be read apart from the ones after: a comment, literal or
/// continued line runs on past end (nothing is said of it), or the reading
/// stopped.
bool readpart(const char *data, size_t end, ReaderState &state, bool last, int language,
              Sink &sink);

/// Where a large C file may be cut into parts read apart: at a line that
/// starts with '#' and continues no line, once past every `every` bytes.
/// Each with the lines before it and the #if nesting and #pragma asm their
/// directives leave, a guess (their comments and literals are not read),
/// which the lines before, read, may belie.
std::vector<ReaderState> cutpoints(const char *data, size_t size, size_t every);

}  // namespace tagger
