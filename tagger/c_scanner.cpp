// The C and C++ declaration scanner: a state machine over the reader's tokens
// (identifiers and single characters) that finds the declarations a header
// typically holds, without parsing C.  It keeps count of parentheses, braces
// and brackets so that it tags only at file level (or directly inside an
// extern "C" block), and withdraws a tag again when later tokens show it was
// no declaration.
#include <cctype>
#include <cstring>

#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- module state

Label *pendingfunc = nullptr;

namespace {

int hdrstate = 0;            ///< current state, 0 to 20
int nparen = 0;              ///< open parentheses
int ncurly = 0;              ///< open braces
int nbrace = 0;              ///< open square brackets
int externlevel = 0;         ///< brace depth that still counts as file level
int classlevel = -2;         ///< ncurly just inside the latest structure body; kept across files
Label *candidate = nullptr;  ///< the global candidate of states 19 and 20
Label *lasttag = nullptr;    ///< the Label this scanner made last, while it lives

/// Keyword codes of ctree (a keyword's code is the state it leads to), and
/// the code of recorded names.
constexpr int CODE_PLAIN = 0;
constexpr int CODE_STRUCT = 1;
constexpr int CODE_ENUM = 3;
constexpr int CODE_TYPEDEF = 6;
constexpr int CODE_EXTERN = 11;
constexpr int CODE_RECORDED = 12;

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
    int state;
    char ch;
    int next;
    bool withdraw;
    Guard guard;
};

/// The single-character moves that are plain transitions; unlisted
/// characters leave the state unchanged.  The first matching row wins.
constexpr Move moves[] = {
    // 3: after enum
    {3, '{', 5, false, Guard::none},
    {3, 0, 0, false, Guard::none},
    // 4: after an enum name
    {4, '{', 5, false, Guard::none},
    {4, ')', 0, true, Guard::none},
    {4, ';', 0, true, Guard::none},
    {4, '}', 0, false, Guard::none},
    {4, 0, 5, true, Guard::none},
    // 5: inside an enum body
    {5, ';', 0, false, Guard::none},
    {5, '}', 0, false, Guard::none},
    {5, ')', 0, false, Guard::none},
    {5, '=', 18, false, Guard::none},
    // 6: after typedef
    {6, ';', 0, false, Guard::none},
    {6, '{', 14, false, Guard::none},
    {6, '[', 17, false, Guard::none},
    {6, '(', 9, false, Guard::none},
    {6, '*', 6, false, Guard::none},  // a pointer typedef: its name still follows
    {6, 0, 0, false, Guard::none},
    // 7: after a typedef name
    {7, ';', 0, false, Guard::none},
    {7, ',', 8, false, Guard::none},
    {7, '{', 14, false, Guard::none},
    {7, '(', 9, true, Guard::none},
    {7, '[', 17, false, Guard::none},
    // 8: after a comma in a typedef
    {8, '(', 9, false, Guard::none},
    {8, ';', 0, false, Guard::none},
    {8, '[', 17, false, Guard::none},
    {8, '{', 14, false, Guard::none},
    // 9: inside parentheses of a typedef
    {9, ')', 10, false, Guard::none},
    {9, ';', 0, false, Guard::none},
    {9, '{', 14, false, Guard::none},
    // 10: after those parentheses
    {10, ',', 8, false, Guard::noparen},
    {10, ';', 0, false, Guard::none},
    // 13: C++ base list
    {13, '{', 0, false, Guard::none},
    // 16: after the braces of a typedef'd structure
    {16, ';', 0, false, Guard::none},
    // 17: inside brackets of a typedef
    {17, ',', 8, false, Guard::nobracket},
    {17, ';', 0, false, Guard::none},
    // 18: after = in an enum body
    {18, ',', 5, false, Guard::none},
    {18, ';', 0, false, Guard::none},
    {18, '}', 0, false, Guard::none},
};

// ---------------------------------------------------------------- helpers

bool atfilelevel() { return ncurly <= externlevel; }

/// Records a tag and remembers it as this scanner's last one.
Label *tag(const char *word, const char *line, int code, int type) {
    Label *before = ltl;
    makeLabel(word, line, code, type);
    if (ltl == before) return nullptr;
    lasttag = ltl;
    return ltl;
}

/// Withdraws this scanner's last tag: it was no declaration.  Only a Label
/// the scanner made itself is freed, so a #define the reader recorded in
/// between is never lost.
void withdraw() {
    if (!lasttag) return;
    Label *lbl = lasttag;
    lasttag = nullptr;
    if (candidate == lbl) candidate = nullptr;
    freeLabel(lbl, 0);
}

/// The ctree entry of a word, or null.
Label *found(const char *word) { return lookup(ctree, word); }

/// A warning that names the file and line, shown while warnings are on.
void warn(const char *fmt) {
    if (settings.warnings) kit::errmsg(kit::MSG_WARNING, fmt, kit::printable(curfile), curline);
}

// ---------------------------------------------------------------- step 1: nesting

void countnesting(char c, const char *position, const char *line) {
    switch (c) {
        case '(':
            ++nparen;
            break;
        case ')':
            if (--nparen < 0) {
                warn("runhdrfsa <%s:%ld>: nparen < 0\n");
                nparen = 0;
            }
            break;
        case '[':
            ++nbrace;
            break;
        case ']':
            if (--nbrace < 0) nbrace = 0;
            break;
        case '{':
            ++ncurly;
            nparen = 0;
            if (position == line && ncurly > externlevel + 1 && settings.warnings)
                kit::errmsg(kit::MSG_WARNING,
                            "runhdrfsa <%s:%ld>: ncurly=%d but possible beginning-of-function "
                            "detected\n",
                            kit::printable(curfile), curline, ncurly);
            break;
        case '}':
            if (--ncurly < 0) {
                if (externlevel <= 0)
                    kit::errmsg(kit::MSG_WARNING, "runhdrfsa <%s:%ld>: ncurly < 0\n",
                                kit::printable(curfile), curline);
                ncurly = 0;
            }
            if (ncurly == 0) externlevel = 0;
            if (ncurly < classlevel) classlevel = -2;
            nparen = 0;
            if (position == line && ncurly > externlevel && settings.warnings)
                kit::errmsg(kit::MSG_WARNING,
                            "runhdrfsa <%s:%ld>: ncurly=%d but probable end-of-function detected\n",
                            kit::printable(curfile), curline, ncurly);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- the general step

/// Tags a global candidate and enters state 19 (from state 0) or 20.
void candidatetag(const char *word, const char *line, int type) {
    candidate = tag(word, line, CODE_RECORDED, type);
    hdrstate = hdrstate == 0 ? 19 : 20;
}

void generalword(const char *word, const char *line, int elsedepth) {
    const Label *entry = found(word);
    if (elsedepth) {
        if (entry) hdrstate = entry->code;
        return;
    }
    if (entry && entry->code == CODE_RECORDED && atfilelevel()) {
        candidatetag(word, line, nparen ? TTglobalinparen : TTglobal);
        return;
    }
    if (entry) {
        hdrstate = entry->code;
        return;
    }
    if (nparen) return;
    if (settings.globals && atfilelevel())
        candidatetag(word, line, TTglobal);
    else if (settings.globals && settings.cppmode && ncurly == classlevel + 1)
        candidatetag(word, line, TTmaybefunc);
}

void generalchar(char c) {
    if (!std::ispunct(static_cast<unsigned char>(c)) || c == '(' || c == '*') return;
    if (c == '{' && pendingfunc) {
        Label *func = pendingfunc;
        func->type = TTfuncname;
        if (settings.cppmode)
            if (const char *colons = std::strstr(func->name, "::"))
                tag(colons + 2, func->line, CODE_RECORDED, TTshortfuncname);
        pendingfunc = nullptr;
    }
    hdrstate = 0;
}

void general(const char *word, char c, const char *line, int elsedepth) {
    if (*word)
        generalword(word, line, elsedepth);
    else
        generalchar(c);
}

// ---------------------------------------------------------------- states 19 and 20

/// A previous possible function had no body after all: a global.
void settlepending() {
    if (pendingfunc) pendingfunc->type = TTglobal;
}

/// The character after a file-level global candidate ends its declarator.
void declaratorend(char c, int neutral) {
    switch (c) {
        case '(':
            ltl->type = TTmaybefunc;
            settlepending();
            pendingfunc = ltl;
            hdrstate = neutral;
            break;
        case '*':
            break;
        case ';':
        case '=':
            settlepending();
            pendingfunc = nullptr;
            hdrstate = neutral;
            break;
        default:
            hdrstate = neutral;
            break;
    }
}

void candidatestep(const char *word, char c, const char *line, int elsedepth) {
    const int neutral = hdrstate == 19 ? 0 : 12;
    if (!candidate || candidate != ltl) {
        candidate = nullptr;
        hdrstate = neutral;
    } else if (*word) {
        withdraw();
    } else if (ltl->type == TTglobal && atfilelevel()) {
        declaratorend(c, neutral);
    } else {
        hdrstate = neutral;
    }
    general(word, c, line, elsedepth);
}

// ---------------------------------------------------------------- the state step

/// Makes the table's move for the character, if the state has one.
void plainmove(char c) {
    for (const Move &m : moves) {
        if (m.state != hdrstate || (m.ch != 0 && m.ch != c)) continue;
        if ((m.guard == Guard::noparen && nparen != 0) ||
            (m.guard == Guard::nobracket && nbrace != 0))
            continue;
        if (m.withdraw) withdraw();
        hdrstate = m.next;
        return;
    }
}

/// State 15, an external declaration.
void externstep(const char *word, char c, const char *line) {
    if (nparen != 0) return;
    if (*word) {
        if (!found(word)) tag(word, line, CODE_RECORDED, TTextern);
    } else if (c == ';') {
        hdrstate = 0;
    }
}

/// With -g, a file-level variable declared with a structure or enum type.
void tagvariable(const char *word, const char *line, int type) {
    if (settings.globals && !found(word) && nparen == 0 && atfilelevel()) tag(word, line, 0, type);
}

void wordstep(const char *word, const char *line) {
    switch (hdrstate) {
        case 1:
            tag(word, line, 0, TTclass);
            hdrstate = 2;
            break;
        case 2:
            withdraw();
            tagvariable(word, line, TTclasslabel);
            hdrstate = 0;
            break;
        case 3:
            tag(word, line, 0, TTenumtype);
            hdrstate = 4;
            break;
        case 4:
            withdraw();
            tagvariable(word, line, TTenumtype);
            hdrstate = 5;
            break;
        case 5:
            tag(word, line, 0, TTenumlabel);
            break;
        case 6:
            if (const Label *entry = found(word); !entry || entry->type != TTnever) {
                tag(word, line, 0, TTtypedef);
                hdrstate = 7;
            } else if (entry->code == CODE_ENUM) {
                hdrstate = 3;
            }
            break;
        case 7:
            withdraw();
            tag(word, line, 0, TTtypedef);
            break;
        case 8:
        case 9:
        case 16:
            tag(word, line, 0, TTtypedef);
            break;
        default:
            break;
    }
}

void charstep(char c, int elsedepth) {
    switch (hdrstate) {
        case 1:
            hdrstate = 0;
            return;
        case 2:
            if (c == '{') {
                classlevel = ncurly;
            } else if (c == ':' && settings.cppmode) {
                hdrstate = 13;
                return;
            } else {
                withdraw();
            }
            hdrstate = 0;
            return;
        case 5:
            if (c == '(') {
                hdrstate = 0;
                if (settings.globals && lasttag) {
                    lasttag->type = TTglobal;
                    lasttag->code = CODE_RECORDED;
                }
                return;
            }
            break;
        case 8:
            if (c == ')') {
                if (elsedepth)
                    hdrstate = 0;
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
    switch (hdrstate) {
        case 0:
        case 12:
            general(word, c, line, elsedepth);
            return;
        case 11:
            if (!*word && c == '{') {
                if (stringC) {
                    externlevel = 1;
                    hdrstate = 0;
                }
                return;
            }
            if (!atfilelevel()) {
                hdrstate = 0;
                return;
            }
            hdrstate = 15;
            externstep(word, c, line);
            return;
        case 14:
            if (ncurly == externlevel) hdrstate = 16;
            return;
        case 15:
            externstep(word, c, line);
            return;
        case 19:
        case 20:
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
    if (externlevel != 0 && settings.warnings)
        kit::errmsg(kit::MSG_WARNING,
                    "runhdrfsa <%s:%ld>: end-of-file but mismatched extern \"C\" curly braces\n",
                    curfile, curline);
    if (ncurly != 0) warn("runhdrfsa <%s:%ld>: end-of-file but mismatched curly braces {} !\n");
    if (hdrstate != 0 && hdrstate != 12 && settings.warnings)
        kit::errmsg(kit::MSG_WARNING, "runhdrfsa <%s:%ld>: end-of-file but state(%d) isn't zero!\n",
                    kit::printable(curfile), curline, hdrstate);
    if (nparen != 0) warn("runhdrfsa <%s:%ld>: end-of-file but mismatched parentheses ()!\n");
    if (nbrace != 0) warn("runhdrfsa <%s:%ld>: end-of-file but mismatched braces [] !\n");
    nparen = ncurly = nbrace = externlevel = hdrstate = 0;
    stringC = 0;
    pendingfunc = nullptr;
    candidate = nullptr;
    lasttag = nullptr;
}

}  // namespace

void reset_cscanner_for_tests() { classlevel = -2; }

int cppclass(int c) {
    return c == '_' || c == ':' || c == '~' || std::isalnum(static_cast<unsigned char>(c));
}

void ckeywords() {
    if (settings.cppmode) curtree->isclass = cppclass;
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
