// The yacc grammar scanner: a state machine over the reader's tokens.  In the
// declarations section it tags the names of %left, %right, %token <...>,
// %type <...>, the %union members and the identifiers of %{ ... %} blocks; in
// the rules section it tags the rule names.
#include "tagger/tagger.h"

namespace tagger {

// ---------------------------------------------------------------- state

/// The scanner's state from token to token; a fresh record is the state a
/// file starts in, and every end of file goes back to it.
struct YaccScanner {
    int state = 0;             ///< current state, 0 to 13
    signed char sections = 0;  ///< %% lines counted; 0 in the declarations section
    int ncurly = 0;            ///< brace depth, not clamped
};

static YaccScanner yacc;

/// Code every yacc tag carries.
static constexpr int YACCCODE = 14;

/// States named in code: the four handled by functions of their own and the
/// two of the rules section.
static constexpr int ST_NEUTRAL = 0;
static constexpr int ST_PERCENT = 1;
/// The states the declaration keywords lead to.
static constexpr int ST_LEFT = 2;
static constexpr int ST_RIGHT = 3;
static constexpr int ST_TOKEN = 4;
static constexpr int ST_TYPE = 7;
static constexpr int ST_UNION = 10;
static constexpr int ST_CBLOCK = 11;
static constexpr int ST_RULES = 12;
static constexpr int ST_INRULE = 13;
/// Number of states.
static constexpr int NSTATES = 14;

/// What a simple state does with a token: a trigger character moves to one
/// state, anything else moves to another (or stays) and may pick a tag type.
struct StateRow {
    char trigger;       ///< character that moves to `ontrigger`; 0 for none
    int ontrigger;      ///< state after the trigger
    int onother;        ///< state after any other token; STAY keeps the state
    int pick;           ///< tag type for any other token; TTnever for none
    bool bracesclosed;  ///< the trigger counts only outside braces
};

/// Marks a row that leaves the state unchanged on other tokens.
static constexpr int STAY = -1;

/// The simple states; rows of the states handled in code are unused.
static constexpr StateRow staterows[NSTATES] = {
    /* 0 */ {0, 0, STAY, TTnever, false},
    /* 1 */ {0, 0, STAY, TTnever, false},
    /* 2 after %left */ {0, 0, STAY, TTyaccleft, false},
    /* 3 after %right */ {0, 0, STAY, TTyaccright, false},
    /* 4 after %token */ {0, 0, 5, TTnever, false},
    /* 5 inside %token <...> */ {'>', 6, STAY, TTnever, false},
    /* 6 after %token <...> */ {0, 0, STAY, TTyacctoken, false},
    /* 7 after %type */ {'<', 8, ST_NEUTRAL, TTnever, false},
    /* 8 inside %type <...> */ {'>', 9, STAY, TTnever, false},
    /* 9 after %type <...> */ {0, 0, STAY, TTyacctype, false},
    /* 10 */ {0, 0, STAY, TTnever, false},
    /* 11 */ {0, 0, STAY, TTnever, false},
    /* 12 between rules */ {':', ST_INRULE, STAY, TTyacclabel, false},
    /* 13 inside a rule */ {';', ST_RULES, STAY, TTnever, true},
};

// ---------------------------------------------------------------- states

/// Counts a %% line; the first one starts the rules section.
static int countsection() {
    ++yacc.sections;
    if (yacc.sections == 1) yacc.state = ST_RULES;
    return yacc.sections;
}

/// State 0: a % in column 0 acts by the line's second character.
static int neutralstep(const char *position, const char *line) {
    if (position != line || *position != '%') return 0;
    if (line[1] == '%') return countsection();
    yacc.state = line[1] == '{' ? ST_CBLOCK : ST_PERCENT;
    return 0;
}

/// State 1: the word after % names the declaration.
static void percentstep(const char *word) {
    Label *entry = *word ? lookup(yacctree, word) : nullptr;
    yacc.state = entry && entry->code != YACCCODE ? entry->code : ST_NEUTRAL;
}

/// State 10: each member's type words are tagged tentatively and withdrawn
/// again by the next word, so the word before a separator stays as the member.
/// The body is C: a C keyword is never a member, and the word still ends the
/// tentative tag before it.
static void unionstep(char *word, char c, char *line) {
    if (yacc.ncurly == 0) {
        yacc.state = ST_NEUTRAL;
        return;
    }
    const bool tentative = ltl && ltl->type == TTyaccunionmaybe;
    if (*word) {
        if (tentative) freeLabel(ltl, LANG_YACC);
        if (!lookup(yacctree, word) && !ckeyword(word))
            makeLabel(word, line, YACCCODE, TTyaccunionmaybe);
        return;
    }
    if ((c == ',' || c == ';') && tentative) ltl->type = TTyaccunion;
}

/// State 11: names of a %{ ... %} block that are neither C nor yacc words.
static void cblockstep(const char *word, char *line) {
    if (yacc.ncurly == 0) yacc.state = ST_NEUTRAL;
    if (*word && !lookup(ctree, word) && !lookup(yacctree, word))
        makeLabel(word, line, YACCCODE, TTyaccvar);
}

/// A table state; returns the tag type picked for the token.
static int tablestep(char c) {
    const StateRow &row = staterows[yacc.state];
    if (row.trigger && c == row.trigger && (!row.bracesclosed || yacc.ncurly == 0)) {
        yacc.state = row.ontrigger;
        return TTnever;
    }
    if (row.onother != STAY) yacc.state = row.onother;
    return row.pick;
}

/// Tags a word with the picked type unless the tree says otherwise; a
/// keyword switches to its state instead.
static void tagpicked(char *word, char *line, int type) {
    Label *entry = lookup(yacctree, word);
    if (!entry) {
        makeLabel(word, line, YACCCODE, type);
    } else if (entry->type == TTnever) {
        yacc.state = entry->code;
    } else if (entry->type == TTyacctype) {
        makeLabel(word, line, YACCCODE, type);
    }
}

/// The %% line that ends the rules section: the user code after it is not read.
static constexpr int LAST_SECTION = 2;

/// The words after % in the declarations, each with the state it leads to.
static constexpr Keyword yaccwords[] = {
    {"left", ST_LEFT}, {"right", ST_RIGHT}, {"token", ST_TOKEN},
    {"type", ST_TYPE}, {"union", ST_UNION},
};

// ---------------------------------------------------------------- entry

void yacckeywords() { enterkeywords(yaccwords); }

int yacctokens(char *word, char *position, char *line, int) {
    return runyaccfsa(word, position, line) == LAST_SECTION ? SCAN_STOP : 0;
}

int runyaccfsa(char *word, char *position, char *line) {
    if (!word) {
        yacc = YaccScanner{};
        return 0;
    }
    const char c = *position;
    if (!*word && c == '{') ++yacc.ncurly;
    if (!*word && c == '}') --yacc.ncurly;

    const bool linestart = position == line;
    // A declaration ends with its line, but a %union body runs on until its
    // braces close, also when its '{' or a member stands in column 0.
    const bool inunion = yacc.state == ST_UNION && yacc.ncurly > 0;
    if (yacc.sections == 0 && linestart && !inunion) yacc.state = ST_NEUTRAL;
    // A %% line in the rules section ends the grammar whatever the state, so
    // the user code after it is not read as rules.
    if (yacc.sections > 0 && linestart && c == '%' && line[1] == '%') return countsection();

    int pick = TTnever;
    switch (yacc.state) {
        case ST_NEUTRAL:
            return neutralstep(position, line);
        case ST_PERCENT:
            percentstep(word);
            return 0;
        case ST_UNION:
            unionstep(word, c, line);
            return 0;
        case ST_CBLOCK:
            cblockstep(word, line);
            return 0;
        default:
            pick = tablestep(c);
            break;
    }
    if (pick != TTnever && *word) tagpicked(word, line, pick);
    return 0;
}

}  // namespace tagger
