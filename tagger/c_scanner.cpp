// The C and C++ declaration scanner: a state machine over the reader's tokens
// (identifiers and single characters) that finds the declarations a header
// typically holds, without parsing C.  It keeps count of parentheses, braces
// and brackets so that it tags only at file level (or directly inside an
// extern "C" block), and withdraws a tag again when later tokens show it was
// no declaration.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

/// The states.  A ctree entry's code is the state its word leads to, and
/// warnings show the numbers, so they keep their values.
enum CScanner::State : int {
    NEUTRAL = 0,              ///< at no declaration
    CLASSKEY = 1,             ///< after struct, union or class
    CLASSNAME = 2,            ///< after a structure name
    ENUMKEY = 3,              ///< after enum
    ENUMNAME = 4,             ///< after an enum name
    ENUMBODY = 5,             ///< inside an enum body
    TYPEDEFKEY = 6,           ///< after typedef
    TYPEDEFNAME = 7,          ///< after a typedef name
    TYPEDEFCOMMA = 8,         ///< after a comma in a typedef
    TYPEDEFPARENS = 9,        ///< inside parentheses of a typedef
    TYPEDEFAFTERPARENS = 10,  ///< after those parentheses
    EXTERNKEY = 11,           ///< after extern
    RECORDED = 12,            ///< after a recorded name: NEUTRAL, but for where candidates go
    BASELIST = 13,            ///< in a C++ base list
    TYPEDEFBODY = 14,         ///< inside the braces of a typedef'd structure
    EXTERNDECL = 15,          ///< in an external declaration
    TYPEDEFAFTERBODY = 16,    ///< after those braces
    TYPEDEFBRACKETS = 17,     ///< inside brackets of a typedef
    ENUMVALUE = 18,           ///< after = in an enum body
    CANDIDATE = 19,           ///< after a global candidate met in NEUTRAL
    RECORDEDCANDIDATE = 20,   ///< after a global candidate met in RECORDED
};

thread_local CScanner cscanner;

namespace {

using enum CScanner::State;
using State = CScanner::State;

/// Keyword codes of ctree, and the code of recorded names: the states they
/// lead to.
constexpr int CODE_STRUCT = CLASSKEY;
constexpr int CODE_ENUM = ENUMKEY;
constexpr int CODE_TYPEDEF = TYPEDEFKEY;
constexpr int CODE_EXTERN = EXTERNKEY;
static_assert(CODE_RECORDED == RECORDED, "a recorded name's code is the state it leads to");
static_assert(CODE_PLAIN == NEUTRAL, "a plain name's code is the state it leads to");

/// Plain C keywords: no declaration context follows them.
constexpr const char *cwords[] = {
    "auto",   "break",  "case",     "char",     "const",  "continue", "default",
    "do",     "double", "else",     "entry",    "float",  "for",      "goto",
    "if",     "int",    "long",     "register", "return", "short",    "sizeof",
    "static", "switch", "unsigned", "void",     "while",  "FILE",     "NULL",
};

/// Plain C++ keywords, entered only in C++ mode.
constexpr const char *cppwords[] = {
    "catch", "delete", "friend", "new", "private", "protect", "public", "template", "this", "throw",
};

/// The words that start a declaration context, each with its state.
constexpr Keyword ctypewords[] = {
    {"enum", CODE_ENUM},    {"struct", CODE_STRUCT}, {"typedef", CODE_TYPEDEF},
    {"union", CODE_STRUCT}, {"extern", CODE_EXTERN},
};

/// A move on a single character: in state `state`, the character `ch` (0 for
/// any other character) leads to `next`, withdrawing the last tag first when
/// `withdraw` is set.  A guard limits a move to nparen or nbrace being 0.
enum class Guard { none, noparen, nobracket };

struct Move {
    State state;
    char ch;
    State next;
    bool withdraw;
    Guard guard;
};

/// The single-character moves that are plain transitions; unlisted
/// characters leave the state unchanged.  The first matching row wins.
constexpr Move moves[] = {
    {ENUMKEY, '{', ENUMBODY, false, Guard::none},
    {ENUMKEY, 0, NEUTRAL, false, Guard::none},

    {ENUMNAME, '{', ENUMBODY, false, Guard::none},
    {ENUMNAME, ')', NEUTRAL, true, Guard::none},
    {ENUMNAME, ';', NEUTRAL, true, Guard::none},
    {ENUMNAME, '}', NEUTRAL, false, Guard::none},
    {ENUMNAME, 0, ENUMBODY, true, Guard::none},

    {ENUMBODY, ';', NEUTRAL, false, Guard::none},
    {ENUMBODY, '}', NEUTRAL, false, Guard::none},
    {ENUMBODY, ')', NEUTRAL, false, Guard::none},
    {ENUMBODY, '=', ENUMVALUE, false, Guard::none},

    {TYPEDEFKEY, ';', NEUTRAL, false, Guard::none},
    {TYPEDEFKEY, '{', TYPEDEFBODY, false, Guard::none},
    {TYPEDEFKEY, '[', TYPEDEFBRACKETS, false, Guard::none},
    {TYPEDEFKEY, '(', TYPEDEFPARENS, false, Guard::none},
    {TYPEDEFKEY, '*', TYPEDEFKEY, false, Guard::none},  // a pointer typedef: its name still follows
    {TYPEDEFKEY, 0, NEUTRAL, false, Guard::none},

    {TYPEDEFNAME, ';', NEUTRAL, false, Guard::none},
    {TYPEDEFNAME, ',', TYPEDEFCOMMA, false, Guard::none},
    {TYPEDEFNAME, '{', TYPEDEFBODY, false, Guard::none},
    {TYPEDEFNAME, '(', TYPEDEFPARENS, true, Guard::none},
    {TYPEDEFNAME, '[', TYPEDEFBRACKETS, false, Guard::none},

    {TYPEDEFCOMMA, '(', TYPEDEFPARENS, false, Guard::none},
    {TYPEDEFCOMMA, ';', NEUTRAL, false, Guard::none},
    {TYPEDEFCOMMA, '[', TYPEDEFBRACKETS, false, Guard::none},
    {TYPEDEFCOMMA, '{', TYPEDEFBODY, false, Guard::none},

    {TYPEDEFPARENS, ')', TYPEDEFAFTERPARENS, false, Guard::none},
    {TYPEDEFPARENS, ';', NEUTRAL, false, Guard::none},
    {TYPEDEFPARENS, '{', TYPEDEFBODY, false, Guard::none},

    {TYPEDEFAFTERPARENS, ',', TYPEDEFCOMMA, false, Guard::noparen},
    {TYPEDEFAFTERPARENS, ';', NEUTRAL, false, Guard::none},

    {BASELIST, '{', NEUTRAL, false, Guard::none},

    {TYPEDEFAFTERBODY, ';', NEUTRAL, false, Guard::none},

    {TYPEDEFBRACKETS, ',', TYPEDEFCOMMA, false, Guard::nobracket},
    {TYPEDEFBRACKETS, ';', NEUTRAL, false, Guard::none},

    {ENUMVALUE, ',', ENUMBODY, false, Guard::none},
    {ENUMVALUE, ';', NEUTRAL, false, Guard::none},
    {ENUMVALUE, '}', NEUTRAL, false, Guard::none},
};

// ---------------------------------------------------------------- helpers

bool atfilelevel() { return cscanner.ncurly <= cscanner.externlevel; }

}  // namespace

/// Words of the C set that headers define themselves (stdio's FILE and
/// NULL, a struct entry): a tag of one of these is a definition to jump to.
constexpr const char *definedwords[] = {"FILE", "NULL", "entry"};

bool ckeyword(const char *word) {
    if (!iskeyword(ctree, word)) return false;
    return std::none_of(std::begin(definedwords), std::end(definedwords),
                        [word](const char *d) { return std::strcmp(d, word) == 0; });
}

namespace {

/// Records a tag and remembers it as this scanner's last one.  A keyword is
/// never a tag, whatever state meets it.  A tag not made leaves no last tag,
/// so that the withdrawal it may call for cannot free an earlier Label.
Label *tag(const char *word, const char *line, int code, int type) {
    Label *before = store.ltl;
    if (!ckeyword(word)) makeLabel(word, line, code, type);
    cscanner.lasttag = store.ltl == before ? nullptr : store.ltl;
    cscanner.lasttagopen = false;
    return cscanner.lasttag;
}

/// Withdraws this scanner's last tag: it was no declaration.  Only a Label
/// the scanner made itself is freed, so a #define the reader recorded in
/// between is never lost.
void withdraw() {
    if (cscanner.lasttagopen) ahead_unknownlabel();
    if (!cscanner.lasttag) return;
    Label *lbl = cscanner.lasttag;
    cscanner.lasttag = nullptr;
    if (cscanner.candidate == lbl) cscanner.candidate = nullptr;
    freeLabel(lbl, 0);
}

/// The ctree entry of a word, or null; see lookup for what depends says.
Label *found(const char *word, Depends depends) { return lookup(ctree, word, depends); }

/// A warning that names the file and line, shown while warnings are on.
void warn(const char *fmt) {
    if (settings.warnings) kit::errmsg(kit::MSG_WARNING, fmt, kit::printable(curfile), curline);
}

// ---------------------------------------------------------------- step 1: nesting

void countnesting(char c, const char *position, const char *line) {
    switch (c) {
        case '(':
            ++cscanner.nparen;
            break;
        case ')':
            if (--cscanner.nparen < 0) {
                warn("runhdrfsa <%s:%ld>: nparen < 0\n");
                cscanner.nparen = 0;
            }
            break;
        case '[':
            ++cscanner.nbrace;
            break;
        case ']':
            if (--cscanner.nbrace < 0) cscanner.nbrace = 0;
            break;
        case '{':
            ++cscanner.ncurly;
            cscanner.nparen = 0;
            if (position == line && cscanner.ncurly > cscanner.externlevel + 1 && settings.warnings)
                kit::errmsg(kit::MSG_WARNING,
                            "runhdrfsa <%s:%ld>: ncurly=%d but possible beginning-of-function "
                            "detected\n",
                            kit::printable(curfile), curline, cscanner.ncurly);
            break;
        case '}':
            if (--cscanner.ncurly < 0) {
                if (cscanner.externlevel <= 0)
                    kit::errmsg(kit::MSG_WARNING, "runhdrfsa <%s:%ld>: ncurly < 0\n",
                                kit::printable(curfile), curline);
                cscanner.ncurly = 0;
            }
            if (cscanner.ncurly == 0) cscanner.externlevel = 0;
            if (cscanner.ncurly < cscanner.classlevel) cscanner.classlevel = -2;
            cscanner.nparen = 0;
            if (position == line && cscanner.ncurly > cscanner.externlevel && settings.warnings)
                kit::errmsg(kit::MSG_WARNING,
                            "runhdrfsa <%s:%ld>: ncurly=%d but probable end-of-function detected\n",
                            kit::printable(curfile), curline, cscanner.ncurly);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- the general step

/// Tags a global candidate and enters CANDIDATE (from NEUTRAL) or RECORDEDCANDIDATE.
void candidatetag(const char *word, const char *line, int type) {
    cscanner.candidate = tag(word, line, CODE_RECORDED, type);
    cscanner.candidateopen = false;
    cscanner.state = cscanner.state == NEUTRAL ? CANDIDATE : RECORDEDCANDIDATE;
}

/// Whether the state in force, NEUTRAL or RECORDED, can matter before a
/// brace resets it: only at file level or where a member may be tagged is
/// a candidate made, whose state it decides.
bool statematters() {
    return atfilelevel() ||
           (settings.globals && settings.cppmode && cscanner.ncurly == cscanner.classlevel + 1) ||
           (cscanner.state != NEUTRAL && cscanner.state != RECORDED);
}

/// What generalword makes of a word that is no keyword, with or without an
/// entry of the code: the state it moves to, or above 255 the type of the
/// candidate it tags.  NEUTRAL and RECORDED count as one where the
/// difference cannot matter.
int generaloutcome(bool present, int code, int elsedepth) {
    int next = cscanner.state;
    if (elsedepth) {
        if (present) next = code;
    } else if (present && code == CODE_RECORDED && atfilelevel()) {
        return 256 + (cscanner.nparen ? TTglobalinparen : TTglobal);
    } else if (present) {
        next = code;
    } else if (cscanner.nparen) {
    } else if (settings.globals && atfilelevel()) {
        return 256 + TTglobal;
    } else if (settings.globals && settings.cppmode && cscanner.ncurly == cscanner.classlevel + 1) {
        return 256 + TTmaybefunc;
    }
    if (next == RECORDED && !statematters()) next = NEUTRAL;
    return next;
}

/// What generalword's decision takes from the entry of a word that is no
/// keyword, as it stands: recorded names have codes CODE_PLAIN and
/// CODE_RECORDED alone.
Depends generaldepends(int elsedepth) {
    const int absent = generaloutcome(false, 0, elsedepth);
    const int plain = generaloutcome(true, CODE_PLAIN, elsedepth);
    const int recorded = generaloutcome(true, CODE_RECORDED, elsedepth);
    if (absent == plain && plain == recorded) return Depends::nothing;
    if (plain == recorded) return Depends::presence;
    if (absent == plain) return Depends::recorded;
    return Depends::code;
}

void generalword(const char *word, const char *line, int elsedepth) {
    const Label *entry = found(word, generaldepends(elsedepth));
    if (elsedepth) {
        if (entry) cscanner.state = static_cast<State>(entry->code);
        return;
    }
    if (entry && entry->code == CODE_RECORDED && atfilelevel()) {
        candidatetag(word, line, cscanner.nparen ? TTglobalinparen : TTglobal);
        return;
    }
    if (entry) {
        cscanner.state = static_cast<State>(entry->code);
        return;
    }
    if (cscanner.nparen) return;
    if (settings.globals && atfilelevel())
        candidatetag(word, line, TTglobal);
    else if (settings.globals && settings.cppmode && cscanner.ncurly == cscanner.classlevel + 1)
        candidatetag(word, line, TTmaybefunc);
}

void generalchar(char c) {
    if (!std::ispunct(static_cast<unsigned char>(c)) || c == '(' || c == '*') return;
    if (c == '{' && cscanner.pendingfunc) {
        Label *func = cscanner.pendingfunc;
        func->type = TTfuncname;
        if (settings.cppmode)
            if (const char *colons = std::strstr(func->name, "::")) {
                // The short name stands on the function's line: in static
                // mode its number is the function's, not the brace's.
                Label *twin =
                    tag(colons + 2, wholeline(func).c_str(), CODE_RECORDED, TTshortfuncname);
                if (twin && twin->sflag && func->sflag) twin->line = func->line;
            }
        cscanner.pendingfunc = nullptr;
    }
    cscanner.state = NEUTRAL;
}

void general(const char *word, char c, const char *line, int elsedepth) {
    if (*word)
        generalword(word, line, elsedepth);
    else
        generalchar(c);
}

// ---------------------------------------------------------------- the candidate states

/// A previous possible function had no body after all: a global.
void settlepending() {
    if (cscanner.pendingfunc) cscanner.pendingfunc->type = TTglobal;
}

/// The character after a file-level global candidate ends its declarator.
void declaratorend(char c, State neutral) {
    switch (c) {
        case '(':
            store.ltl->type = TTmaybefunc;
            settlepending();
            cscanner.pendingfunc = store.ltl;
            cscanner.state = neutral;
            break;
        case '*':
            break;
        case ';':
        case '=':
            settlepending();
            cscanner.pendingfunc = nullptr;
            cscanner.state = neutral;
            break;
        default:
            cscanner.state = neutral;
            break;
    }
}

void candidatestep(const char *word, char c, const char *line, int elsedepth) {
    const State neutral = cscanner.state == CANDIDATE ? NEUTRAL : RECORDED;
    if (cscanner.candidateopen) ahead_unknownlabel();
    if (!cscanner.candidate || cscanner.candidate != store.ltl) {
        cscanner.candidate = nullptr;
        cscanner.state = neutral;
    } else if (*word) {
        withdraw();
    } else if (store.ltl->type == TTglobal && atfilelevel()) {
        declaratorend(c, neutral);
    } else {
        cscanner.state = neutral;
    }
    general(word, c, line, elsedepth);
}

// ---------------------------------------------------------------- the state step

/// Makes the table's move for the character, if the state has one.
void plainmove(char c) {
    for (const Move &m : moves) {
        if (m.state != cscanner.state || (m.ch != 0 && m.ch != c)) continue;
        if ((m.guard == Guard::noparen && cscanner.nparen != 0) ||
            (m.guard == Guard::nobracket && cscanner.nbrace != 0))
            continue;
        if (m.withdraw) withdraw();
        cscanner.state = m.next;
        return;
    }
}

/// EXTERNDECL, an external declaration.
void externstep(const char *word, char c, const char *line) {
    if (cscanner.nparen != 0) return;
    if (*word) {
        if (!found(word, Depends::presence)) tag(word, line, CODE_RECORDED, TTextern);
    } else if (c == ';') {
        cscanner.state = NEUTRAL;
    }
}

/// With -g, a file-level variable declared with a structure or enum type.
void tagvariable(const char *word, const char *line, int type) {
    if (settings.globals && !found(word, Depends::presence) && cscanner.nparen == 0 &&
        atfilelevel())
        tag(word, line, 0, type);
}

void wordstep(const char *word, const char *line) {
    switch (cscanner.state) {
        case CLASSKEY:
            tag(word, line, 0, TTclass);
            cscanner.state = CLASSNAME;
            break;
        case CLASSNAME:
            withdraw();
            tagvariable(word, line, TTclasslabel);
            cscanner.state = NEUTRAL;
            break;
        case ENUMKEY:
            tag(word, line, 0, TTenumtype);
            cscanner.state = ENUMNAME;
            break;
        case ENUMNAME:
            withdraw();
            tagvariable(word, line, TTenumtype);
            cscanner.state = ENUMBODY;
            break;
        case ENUMBODY:
            tag(word, line, 0, TTenumlabel);
            break;
        case TYPEDEFKEY:
            if (const Label *entry = found(word, Depends::nothing);
                !entry || entry->type != TTnever) {
                tag(word, line, 0, TTtypedef);
                cscanner.state = TYPEDEFNAME;
            } else if (entry->code == CODE_ENUM) {
                cscanner.state = ENUMKEY;
            }
            break;
        case TYPEDEFNAME:
            withdraw();
            tag(word, line, 0, TTtypedef);
            break;
        case TYPEDEFCOMMA:
        case TYPEDEFPARENS:
        case TYPEDEFAFTERBODY:
            tag(word, line, 0, TTtypedef);
            break;
        default:
            break;
    }
}

void charstep(char c, int elsedepth) {
    switch (cscanner.state) {
        case CLASSKEY:
            cscanner.state = NEUTRAL;
            return;
        case CLASSNAME:
            if (c == '{') {
                cscanner.classlevel = cscanner.ncurly;
            } else if (c == ':' && settings.cppmode) {
                cscanner.state = BASELIST;
                return;
            } else {
                withdraw();
            }
            cscanner.state = NEUTRAL;
            return;
        case ENUMBODY:
            if (c == '(') {
                cscanner.state = NEUTRAL;
                if (settings.globals && cscanner.lasttagopen) ahead_unknownlabel();
                if (settings.globals && cscanner.lasttag) {
                    cscanner.lasttag->type = TTglobal;
                    cscanner.lasttag->code = CODE_RECORDED;
                }
                return;
            }
            break;
        case TYPEDEFCOMMA:
            if (c == ')') {
                if (elsedepth)
                    cscanner.state = NEUTRAL;
                else
                    kit::errmsg(kit::MSG_ERROR, "runhdrfsa <%s:%ld>: nparen < 0\n",
                                kit::printable(curfile), curline);
                return;
            }
            break;
        default:
            break;
    }
    plainmove(c);
}

void statestep(const char *word, char c, const char *line, int elsedepth) {
    switch (cscanner.state) {
        case NEUTRAL:
        case RECORDED:
            general(word, c, line, elsedepth);
            return;
        case EXTERNKEY:
            if (!*word && c == '{') {
                if (stringC) {
                    cscanner.externlevel = 1;
                    cscanner.state = NEUTRAL;
                }
                return;
            }
            if (!atfilelevel()) {
                cscanner.state = NEUTRAL;
                return;
            }
            cscanner.state = EXTERNDECL;
            externstep(word, c, line);
            return;
        case TYPEDEFBODY:
            if (cscanner.ncurly == cscanner.externlevel) cscanner.state = TYPEDEFAFTERBODY;
            return;
        case EXTERNDECL:
            externstep(word, c, line);
            return;
        case CANDIDATE:
        case RECORDEDCANDIDATE:
            candidatestep(word, c, line, elsedepth);
            return;
        default:
            break;
    }
    if (*word)
        wordstep(word, line);
    else
        charstep(c, elsedepth);
}

// ---------------------------------------------------------------- end of file

void endoffile() {
    if (cscanner.externlevel != 0 && settings.warnings)
        kit::errmsg(kit::MSG_WARNING,
                    "runhdrfsa <%s:%ld>: end-of-file but mismatched extern \"C\" curly braces\n",
                    curfile, curline);
    if (cscanner.ncurly != 0)
        warn("runhdrfsa <%s:%ld>: end-of-file but mismatched curly braces {} !\n");
    if (cscanner.state != NEUTRAL && cscanner.state != RECORDED && settings.warnings)
        kit::errmsg(kit::MSG_WARNING, "runhdrfsa <%s:%ld>: end-of-file but state(%d) isn't zero!\n",
                    kit::printable(curfile), curline, cscanner.state);
    if (cscanner.nparen != 0)
        warn("runhdrfsa <%s:%ld>: end-of-file but mismatched parentheses ()!\n");
    if (cscanner.nbrace != 0) warn("runhdrfsa <%s:%ld>: end-of-file but mismatched braces [] !\n");
    cscanner = CScanner{.classlevel = cscanner.classlevel};
    stringC = 0;
}

}  // namespace

int cppclass(int c) {
    return c == '_' || c == ':' || c == '~' || std::isalnum(static_cast<unsigned char>(c));
}

void ckeywords() {
    if (settings.cppmode) curtree->setclass(cppclass);
    for (const char *w : cwords) enterkeyword(w, CODE_PLAIN);
    if (settings.cppmode) {
        for (const char *w : cppwords) enterkeyword(w, CODE_PLAIN);
        enterkeyword("class", CODE_STRUCT);
    }
    enterkeywords(ctypewords);
}

int runhdrfsa(char *word, char *position, char *line, int elsedepth) {
    if (!word) {
        endoffile();
        return 0;
    }
    const char c = *position;
    if (elsedepth == 0) countnesting(c, position, line);
    statestep(word, c, line, elsedepth);
    stringC = 0;
    return 0;
}

}  // namespace tagger
