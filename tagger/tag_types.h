// labrik's tag types, one row each: the TagType enum, the TT names (ttnames),
// the default priorities and the names that priority lists use are all made
// from this list.  Adding a tag type is one row here, the last one: a row's
// place is its type's number, so the rows above keep theirs.  A type that a
// list may set is also listed in README.md's "Tag types and priorities"
// table, in the usage text's list of tagtypes (tagger/options.cpp) and in
// the manual page's table; tests/tagger/tag_types_test.cpp holds the first
// two against this list.
#pragma once

/// The tag types in number order, one X(enum name, settable name, default
/// priority) each.  The settable name is what -P, -R, LABRIK and priority
/// files call the type (the enum name without its TT); nullptr for a type
/// that no list may set.
// clang-format off
#define TAG_TYPES(X)                           \
    X(TTnever,          nullptr,          16)  \
    X(TTclass,          "class",           6)  \
    X(TTclasslabel,     "classlabel",      6)  \
    X(TTdefine,         "define",          4)  \
    X(TTenumlabel,      "enumlabel",       8)  \
    X(TTenumtype,       "enumtype",        8)  \
    X(TTextern,         "extern",         12)  \
    X(TTglobal,         "global",         10)  \
    X(TTglobalinparen,  "globalinparen",  12)  \
    X(TTtypedef,        "typedef",         6)  \
    X(TTmaybefunc,      "maybefunc",       8)  \
    X(TTshortfuncname,  "shortfuncname",   8)  \
    X(TTfuncname,       "funcname",        4)  \
    X(TTyacclabel,      "yacclabel",       6)  \
    X(TTyaccleft,       "yaccleft",        8)  \
    X(TTyaccright,      "yaccright",       8)  \
    X(TTyacctoken,      "yacctoken",       8)  \
    X(TTyacctype,       "yacctype",        8)  \
    X(TTyaccunionmaybe, nullptr,          16)  \
    X(TTyaccunion,      "yaccunion",       8)  \
    X(TTyaccvar,        "yaccvar",         8)  \
    X(TTtexlabel,       "texlabel",        8)  \
    X(TTtexcite,        "texcite",         8)  \
    X(TTasmxref,        "asmxref",        12)  \
    X(TTasmxdef,        "asmxdef",        10)  \
    X(TTasmlabel,       "asmlabel",       12)  \
    X(TTasmlabelc,      "asmlabelc",       8)  \
    X(TTctags,          "ctags",           8)  \
    X(TTlabriks,        "labriks",         8)  \
    X(TTvimcmd,         "vimcmd",          0)  \
    X(TTvimfunc,        "vimfunc",         8)  \
    X(TTvimsyntax,      "vimsyntax",       8)  \
    X(TTmplproc,        "mplproc",         0)  \
    X(TTmplmap,         "mplmap",          0)  \
    X(TTmplvar,         "mplvar",          0)
// clang-format on

namespace tagger {

// clang-format off
/// Tag types; a Label's `type`.
enum TagType : int {
#define TAG_TYPE_ENUM(tt, settable, pri) tt,
    TAG_TYPES(TAG_TYPE_ENUM)
#undef TAG_TYPE_ENUM
    TTend,
};
// clang-format on

/// What priority lists call a tag type, and the priority it starts with.
struct TagTypeRow {
    const char *settable;  ///< name in priority lists; null when no list may set the type
    int defpri;            ///< default priority
};

/// The rows of TAG_TYPES, indexed by tag type.
inline constexpr TagTypeRow tagtypes[TTend] = {
#define TAG_TYPE_ROW(tt, settable, pri) {settable, pri},
    TAG_TYPES(TAG_TYPE_ROW)
#undef TAG_TYPE_ROW
};

}  // namespace tagger
