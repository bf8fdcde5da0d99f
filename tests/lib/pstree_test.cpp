/*
 * Checks a tree that maps words to caller-owned pointers, one leaf per character, through its
 * public operations and by looking at the leaves directly. Characters that can follow the same
 * prefix form a binary sibling tree (left, right), nxt leads to the next character and prv back to
 * the previous one. Small helpers turn words, sibling trees and the printed dump into strings, so
 * that structure can be compared as text. Deletion, rebalancing and root growth are checked for
 * both the shape they leave and the words still found. The closing test runs a long random
 * sequence against a std::map as the reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "lib/support.h"

using namespace kit;

namespace {

/// A tree released at the end of each test.
class PsTree : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so tree and data start fresh. The
    // addresses of v serve as distinct data pointers; their int values are not read. They lie
    // inside the fixture, so the tree is freed with a null callback.
    PStree *t = ps_new();
    int v[8] = {};
    void TearDown() override { ps_free(t, nullptr); }

    // The start value is the address of the local itself, which equals neither null nor an element
    // of v. A search that left its output untouched would therefore fail both kinds of comparison.
    void *find(const char *word) {
        void *found = &found;  // must be overwritten
        ps_search(t, word, &found);
        return found;
    }
    // The root array has 128 slots for characters 0 to 127, or 256 slots offset by 128 for -128 to
    // 127. In the large form 'a' (97) is slot 225 and 0xE9 (-23) is slot 105. A high byte needs
    // the large form, as its index would be negative in the small one. Growth moves the slots, so
    // ask again afterwards instead of keeping the pointer.
    leaf *slot(char c) {
        int i = static_cast<signed char>(c) + (t->nleaves == 256 ? 128 : 0);
        return &t->leaves[i];
    }
};

/// The word a leaf ends, spelled along its prv links.
std::string spelled(const leaf *x) {
    std::string w;
    // The links run from the last character to the first, so each one goes in at the front.
    for (; x; x = x->prv) w.insert(w.begin(), static_cast<char>(x->ch));
    return w;
}

/// Shape of a sibling tree: "(left ch right)" with empty subtrees left out.
std::string shape(const leaf *x) {
    if (!x) return "";
    // The walk is in order, so a well-formed sibling tree reads alphabetically. nxt is not
    // followed: the string covers one character position only.
    return "(" + shape(x->left) + static_cast<char>(x->ch) + shape(x->right) + ")";
}

std::string dump(PStree *tree) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    ps_print(fp, tree);
    // open_memstream guarantees buf and len only after a flush or close, so the stream is closed
    // before they are read. The buffer then belongs to the caller.
    std::fclose(fp);
    std::string out(buf, len);
    std::free(buf);
    return out;
}

int count_lines(const std::string &s) {
    int n = 0;
    // The comparison adds 0 or 1. A dump has one heading line and one line per leaf, so the count
    // is the number of leaves plus one.
    for (char c : s) n += c == '\n';
    return n;
}

}  // namespace

TEST_F(PsTree, InsertKeepsTheFirstPointerAndPrefixesStayAbsent) {
    EXPECT_EQ(ps_insert(t, "struct", &v[0]), &v[0]);
    EXPECT_EQ(ps_insert(t, "struct", &v[1]), &v[0]);
    EXPECT_EQ(find("struct"), &v[0]);

    int lines = count_lines(dump(t));
    // The t leaf of struct already exists and merely receives data, so the dump stays at seven
    // lines: the heading and six leaves.
    EXPECT_EQ(ps_insert(t, "st", &v[2]), &v[2]);
    EXPECT_EQ(count_lines(dump(t)), lines) << "st must reuse the leaves of struct";
    EXPECT_EQ(find("s"), nullptr);
    EXPECT_EQ(find("str"), nullptr);
    EXPECT_EQ(find("structs"), nullptr);
    EXPECT_EQ(find("st"), &v[2]);
    EXPECT_EQ(find("struct"), &v[0]);

    // A word stored without data takes the first real pointer.
    EXPECT_EQ(ps_insert(t, "x", nullptr), nullptr);
    EXPECT_EQ(ps_insert(t, "x", &v[3]), &v[3]);
}

// A refused word must leave no trace. The bad character in a-b comes after a valid one, yet no
// leaf for a may remain, and the high byte must not enlarge the root to 256 slots.
TEST_F(PsTree, RefusedWords) {
    EXPECT_EQ(ps_insert(t, "a-b", &v[0]), nullptr);
    EXPECT_EQ(ps_insert(t, "", &v[0]), nullptr);
    EXPECT_EQ(ps_insert(t, "\xE9t", &v[0]), nullptr);  // not a word character here
    EXPECT_EQ(find("a"), nullptr);
    EXPECT_EQ(t->nleaves, 128);
    EXPECT_EQ(count_lines(dump(t)), 1);
}

TEST_F(PsTree, SearchLooksUpTheWordInRunningText) {
    ps_insert(t, "foo", &v[0]);
    ps_insert(t, "x_1", &v[1]);
    struct Case {
        const char *text;
        int end;
        void *found;
    };
    // The search skips characters outside the word class, takes the run of class characters and
    // returns the position behind it, found or not. For "  foo(bar)" it skips two blanks and reads
    // three letters, giving 5. In "\xE9oo foo" the high byte is skipped, so the word is oo, ending
    // at 3 and not stored.
    const Case cases[] = {
        {"  foo(bar)", 5, &v[0]}, {"foo", 3, &v[0]},          {"food x", 4, nullptr},
        {"fo+", 2, nullptr},      {"(( ))", 5, nullptr},      {"+x_1;", 4, &v[1]},
        {"zap!", 3, nullptr},     {"\xE9oo foo", 3, nullptr}, {"", 0, nullptr},
    };
    for (const Case &c : cases) {
        void *found = &found;
        // Both sides are const char *, so this compares addresses, which checks the offset and not
        // the text.
        EXPECT_EQ(ps_search(t, c.text, &found), c.text + c.end) << printable(c.text);
        EXPECT_EQ(found, c.found) << printable(c.text);
    }
}

TEST_F(PsTree, BeginwithFindsTheLongestStoredPrefix) {
    ps_insert(t, "fu", &v[0]);
    ps_insert(t, "fun", &v[1]);
    ps_insert(t, "function", &v[2]);
    ps_insert(t, "g", &v[3]);
    struct Case {
        const char *text;
        int end;
        void *found;
    };
    // For "funct(" the leaves of function match beyond fun, but the answer must fall back to fun,
    // the last prefix with data, and end at 3. Without a stored prefix the pointer is null and the
    // end still moves: "fx" gives 1 and "zeta x" gives 4.
    const Case cases[] = {
        {"funct(", 3, &v[1]}, {"fx", 1, nullptr}, {"function", 8, &v[2]}, {" fu", 3, &v[0]},
        {"f", 1, nullptr},    {"gap", 1, &v[3]},  {"zeta x", 4, nullptr}, {"((", 2, nullptr},
    };
    for (const Case &c : cases) {
        void *found = &found;
        EXPECT_EQ(ps_beginwith(t, c.text, &found), c.text + c.end) << c.text;
        EXPECT_EQ(found, c.found) << c.text;
    }
}

TEST(PsTreeNull, EveryOperationWarnsAboutANullTree) {
    void *found = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ps_insert(nullptr, "a", &found), nullptr);
    const char text[] = "abc";
    EXPECT_EQ(ps_search(nullptr, text, &found), text);
    // Tree and output are both null here, but the expected log has one line per call and names the
    // output. The arguments are thus checked before the tree, and the first failure ends the call.
    EXPECT_EQ(ps_search(nullptr, text, nullptr), text);
    EXPECT_EQ(ps_search(nullptr, nullptr, &found), nullptr);
    EXPECT_EQ(ps_beginwith(nullptr, text, &found), nullptr);
    EXPECT_EQ(ps_delete(nullptr, "a", nullptr), 0);
    ps_optimize(nullptr);
    EXPECT_EQ(ps_duplicate(nullptr), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "***warning*** ps_insert: null PS tree\n"
              "***warning*** ps_search: null PS tree\n"
              "***warning*** ps_search: null output\n"
              "***warning*** ps_search: null string\n"
              "***warning*** ps_beginwith: null PS tree\n"
              "***warning*** ps_delete: null PS tree\n"
              "***warning*** ps_optimize: null PS tree\n"
              "***warning*** ps_duplicate: null PS tree\n");
}

TEST_F(PsTree, DuplicateMakesAFreshEmptyTree) {
    t->isclass = ps_isany;
    ps_insert(t, "a+b", &v[0]);
    // Neither the words nor the changed isclass carry over. The new tree is independent of the
    // fixture's, so this test has to free it.
    PStree *d = ps_duplicate(t);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->treeno, t->treeno);
    EXPECT_EQ(d->isclass, ps_isdefault);
    EXPECT_EQ(d->nleaves, 128);
    void *found;
    ps_search(d, "a", &found);
    EXPECT_EQ(found, nullptr);
    ps_free(d, nullptr);
}

TEST_F(PsTree, DeletePrunesWhicheverSiblingIsTheRoot) {
    // The first word inserted puts its second letter at the root of the sibling tree below a, so
    // the two passes delete the root once and a lower sibling once.
    for (bool ab_first : {true, false}) {
        PStree *tree = ps_new();
        const char *order[2] = {"ab", "ac"};
        if (!ab_first) std::swap(order[0], order[1]);
        ps_insert(tree, order[0], &v[0]);
        ps_insert(tree, order[1], &v[1]);
        void *ab = ab_first ? &v[0] : &v[1];
        void *ac = ab_first ? &v[1] : &v[0];
        std::vector<void *> handed;
        // The callback is a plain function pointer, so the lambda cannot capture. It reaches the
        // vector through this static pointer, which is set again on each pass because handed is a
        // new object.
        static std::vector<void *> *sink;
        sink = &handed;
        auto keep = [](void *p) { sink->push_back(p); };

        EXPECT_EQ(ps_delete(tree, "ab", keep), 0);
        void *found;
        ps_search(tree, "ab", &found);
        EXPECT_EQ(found, nullptr);
        ps_search(tree, "ac", &found);
        EXPECT_EQ(found, ac) << "ab first: " << ab_first;
        EXPECT_EQ(tree->leaves['a'].nxt->ch, 'c') << "ab first: " << ab_first;
        // The slot for a stays in use because ac still runs through it.
        EXPECT_EQ(tree->leaves['a'].ch, 'a');

        ps_delete(tree, "ac", keep);
        // Root slots are elements of an array, so pruning the last word clears the slot instead of
        // unlinking it.
        EXPECT_EQ(tree->leaves['a'].ch, 0);
        EXPECT_EQ(tree->leaves['a'].nxt, nullptr);
        EXPECT_EQ(handed, (std::vector<void *>{ab, ac}));

        // Absent words: nothing happens, no callback.
        ps_delete(tree, "ac", keep);
        ps_delete(tree, "zz", keep);
        EXPECT_EQ(handed.size(), 2u);
        ps_free(tree, nullptr);
    }
}

TEST_F(PsTree, DeletingAPrefixOnlyClearsItsData) {
    ps_insert(t, "struct", &v[0]);
    ps_insert(t, "st", &v[1]);
    ps_delete(t, "st", nullptr);
    EXPECT_EQ(find("st"), nullptr);
    EXPECT_EQ(find("struct"), &v[0]);
    // The long word goes, its leaves below st are pruned, st's path stays.
    ps_insert(t, "st", &v[1]);
    ps_delete(t, "struct", nullptr);
    EXPECT_EQ(find("st"), &v[1]);
    // Three lines are the heading and the leaves s and t; the four leaves for r, u, c and t are
    // gone.
    EXPECT_EQ(count_lines(dump(t)), 3);
    ps_delete(t, "st", nullptr);
    EXPECT_EQ(slot('s')->ch, 0);
    EXPECT_EQ(count_lines(dump(t)), 1);
}

TEST_F(PsTree, PruningNeverLosesAStoredSibling) {
    // Siblings of 'a': m at the root, d below it on the left with b below d,
    // z on the right.
    const char *words[] = {"am", "ad", "ab", "az"};
    for (int i = 0; i < 4; ++i) ps_insert(t, words[i], &v[i]);
    ASSERT_EQ(shape(slot('a')->nxt), "(((b)d)m(z))");
    ps_delete(t, "ad", nullptr);  // m keeps the sibling tree: d stays behind
    ps_delete(t, "am", nullptr);
    EXPECT_EQ(find("ab"), &v[2]);
    EXPECT_EQ(find("az"), &v[3]);
    EXPECT_EQ(find("am"), nullptr);
    // m has no data any more but still joins b and z, so it remains. d, also without data, has
    // been pruned and b has moved up.
    EXPECT_EQ(shape(slot('a')->nxt), "((b)m(z))");
    ps_delete(t, "az", nullptr);
    // With z gone m has only one subtree left, so it can be removed and b takes its place.
    EXPECT_EQ(shape(slot('a')->nxt), "(b)");
    EXPECT_EQ(find("ab"), &v[2]);
}

TEST_F(PsTree, OptimizeGivesTheBalancedShapes) {
    struct Case {
        const char *seconds;
        const char *shape;
    };
    // Each string holds the second letters of words starting with a, in insertion order. The
    // result must not depend on that order: bcdef and fedcb both give e at the root with c and f
    // below. No shape here is deeper than three levels.
    const Case cases[] = {
        {"b", "(b)"},
        {"bc", "((b)c)"},
        {"bcd", "((b)c(d))"},
        {"bcde", "((b(c))d(e))"},
        {"bcdef", "(((b)c(d))e(f))"},
        {"fedcb", "(((b)c(d))e(f))"},
        {"bcdefg", "(((b)c(d))e((f)g))"},
    };
    for (const Case &c : cases) {
        PStree *tree = ps_new();
        std::vector<std::string> words;
        for (const char *p = c.seconds; *p; ++p) words.push_back(std::string("a") + *p);
        for (size_t i = 0; i < words.size(); ++i) ps_insert(tree, words[i].c_str(), &v[i]);
        ps_optimize(tree);
        leaf *siblings = tree->leaves['a'].nxt;
        EXPECT_EQ(shape(siblings), c.shape) << c.seconds;
        for (size_t i = 0; i < words.size(); ++i) {
            void *found;
            ps_search(tree, words[i].c_str(), &found);
            EXPECT_EQ(found, &v[i]) << words[i];
        }
        // Every sibling still points at its trie parent.
        std::vector<leaf *> stack{siblings};
        while (!stack.empty()) {
            leaf *x = stack.back();
            stack.pop_back();
            if (!x) continue;
            // prv names the preceding character, not the sibling above, so it must stay the same
            // wherever rebalancing puts the leaf.
            EXPECT_EQ(x->prv, &tree->leaves['a']);
            stack.push_back(x->left);
            stack.push_back(x->right);
        }
        ps_free(tree, nullptr);
    }
}

TEST_F(PsTree, OptimizeStopsAtTheThirdCharacter) {
    const char *words[] = {"xab", "xac", "xad", "yzab", "yzac", "yzad"};
    for (int i = 0; i < 6; ++i) ps_insert(t, words[i], &v[i]);
    ps_optimize(t);
    EXPECT_EQ(shape(slot('x')->nxt->nxt), "((b)c(d))");
    // These siblings are fourth characters, so they keep the right-hand chain that inserting b, c,
    // d in order produced, while the third characters of the x words were balanced.
    EXPECT_EQ(shape(slot('y')->nxt->nxt->nxt), "(b(c(d)))");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(find(words[i]), &v[i]) << words[i];
}

TEST_F(PsTree, RootGrowsForAWordStartingWithAHighByte) {
    t->isclass = ps_isany;
    ps_insert(t, "ab", &v[0]);
    ps_insert(t, "ac", &v[1]);
    ps_insert(t, "z", &v[2]);
    EXPECT_EQ(t->nleaves, 128);
    // The first word with a negative first character doubles the root. Existing slots move up by
    // 128, and each leaf whose prv pointed at an old slot has to be redirected.
    EXPECT_EQ(ps_insert(t, "\xE9t", &v[3]), &v[3]);
    EXPECT_EQ(t->nleaves, 256);
    EXPECT_EQ(t->leaves[128 + 'a'].ch, 'a');
    EXPECT_EQ(t->leaves[128 - 23].ch, static_cast<signed char>(0xE9));
    // Following right alone reaches both siblings, since c was inserted after b and hangs on its
    // right.
    for (leaf *x = t->leaves[128 + 'a'].nxt; x; x = x->right)
        EXPECT_EQ(x->prv, &t->leaves[128 + 'a']) << "prv follows the moved slot";
    EXPECT_EQ(find("ab"), &v[0]);
    EXPECT_EQ(find("ac"), &v[1]);
    EXPECT_EQ(find("z"), &v[2]);
    EXPECT_EQ(find("\xE9t"), nullptr);
    EXPECT_EQ(ps_insert(t, "ad", &v[4]), &v[4]);
    EXPECT_EQ(find("ad"), &v[4]);
    EXPECT_EQ(ps_insert(t, "\xE9t", &v[5]), &v[3]);
    ps_delete(t, "ab", nullptr);
    EXPECT_EQ(find("ac"), &v[1]);

    // Walks reach the slots of both halves, characters 0 to 255 in order.
    static std::vector<std::string> seen;
    seen.clear();
    ps_walk(t, [](leaf *x) { seen.push_back(spelled(x)); });
    // Slot 105 of 0xE9 lies before slot 225 of a, yet its word comes last: the order follows the
    // unsigned character value, not the index. The prefix a is missing because it carries no data.
    EXPECT_EQ(seen, (std::vector<std::string>{"ac", "ad", "z", "\xE9t"}));
}

TEST_F(PsTree, WalkVisitsLeafLeftNextRight) {
    const char *words[] = {"b", "a", "ac", "ab", "ad", "acx", "aa"};
    for (int i = 0; i < 7; ++i) ps_insert(t, words[i], &v[i]);
    static std::vector<std::string> seen;
    seen.clear();
    ps_walk(t, [](leaf *x) { seen.push_back(spelled(x)); });
    // Below a, c is the root with b on its left, a below b, and d on its right. ac is visited
    // first, then the left side (ab, aa), then acx through nxt, then ad.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "ac", "ab", "aa", "acx", "ad", "b"}));
}

TEST_F(PsTree, PrintDumpsEveryLeaf) {
    t->isclass = ps_isany;
    ps_insert(t, "ab", &v[0]);
    ps_insert(t, "a\t", &v[1]);
    int a = slot('a')->id;
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "ps%d tree:\n"
                  "|leaf%4da: left   0  right   0  nxt%4db prv   0  <a>\n"
                  "|leaf%4db: left%4d\\I right   0  nxt   0  prv%4da <ab>*\n"
                  "|leaf%4d\\I: left   0  right   0  nxt   0  prv%4da <a^I>*\n",
                  t->treeno, a, a + 1, a + 1, a + 2, a, a + 2, a);
    EXPECT_EQ(dump(t), expected);
}

TEST(PsTreeFree, HandsEveryStoredPointerToTheCallback) {
    PStree *t = ps_new();
    int v[6];
    const char *words[] = {"q", "quit", "queue", "qu", "zed", "que"};
    for (int i = 0; i < 6; ++i) ps_insert(t, words[i], &v[i]);
    // A word with null data must not reach the callback: seven words are stored, but six pointers
    // are expected.
    ps_insert(t, "quiet", nullptr);
    static std::vector<void *> freed;
    freed.clear();
    ps_free(t, [](void *p) { freed.push_back(p); });
    // The order of the callbacks is not part of the check. Sorting gives ascending addresses, the
    // order in which the elements of v are collected below.
    std::sort(freed.begin(), freed.end());
    std::vector<void *> all;
    for (int &x : v) all.push_back(&x);
    EXPECT_EQ(freed, all);
}

namespace {

/// A word class that takes high bytes too, so that a word can grow the root.
int highclass(int c) { return ps_isdefault(c) || (c & 0x80); }

/// The word ps_search takes from text: class characters after the others.
std::string effective(const std::string &text) {
    // For " ab 1" the first scan stops at 1 and the second at 3, giving "ab". Text without any
    // class character gives an empty string.
    size_t a = 0;
    while (a < text.size() && !highclass(static_cast<unsigned char>(text[a]))) ++a;
    size_t b = a;
    while (b < text.size() && highclass(static_cast<unsigned char>(text[b]))) ++b;
    return text.substr(a, b - a);
}

}  // namespace

// Searches are answered from a cache of recent words; a long random run of
// inserts, deletes and searches over a small alphabet (so that words share
// prefixes, repeat, and collide in the cache), with words too long to be
// cached, non-class characters around and inside words, and a high byte
// that grows the root midway, must answer every search as a plain map of
// the stored words does.
TEST_F(PsTree, SearchesAgreeWithTheStoredWordsThroughInsertsAndDeletes) {
    t->isclass = highclass;
    std::map<std::string, void *> model;
    std::vector<int> data(64);
    // The fixed seed makes a failing step repeatable with the same C library.
    std::srand(7);
    auto randomword = [] {
        static const char pieces[] = "ab_1$ ";
        std::string w;
        // About one word in eight may have up to 30 characters, the others have 1 to 5, so short
        // words repeat often.
        const int n = 1 + std::rand() % (std::rand() % 8 == 0 ? 30 : 5);
        for (int i = 0; i < n; ++i) w += pieces[std::rand() % 6];
        return w;
    };
    for (int step = 0; step < 200000; ++step) {
        if (step == 100000) {
            ASSERT_EQ(t->nleaves, 128);
            ASSERT_EQ(ps_insert(t, "\xE9t\xE9", &data[0]), &data[0]);
            ASSERT_EQ(t->nleaves, 256);
            // The word also goes into the model to keep both sides equal. The random pieces
            // contain no high byte, so no later step can touch it.
            model.emplace("\xE9t\xE9", &data[0]);
        }
        const std::string w = randomword();
        const std::string key = effective(w);
        switch (std::rand() % 3) {
            case 0: {
                void *stored = ps_insert(t, w.c_str(), &data[static_cast<size_t>(step) % 64]);
                // A word containing a character outside the class differs from its key, as "ab 1"
                // does from "ab". Insert refuses it whole, so the model must not change either.
                if (key != w || w.empty()) {
                    ASSERT_EQ(stored, nullptr) << "refused <" << w << ">";
                    break;
                }
                // emplace leaves an existing entry alone, which matches insert keeping the first
                // pointer and returning it.
                auto it = model.emplace(w, &data[static_cast<size_t>(step) % 64]).first;
                ASSERT_EQ(stored, it->second) << "insert <" << w << "> at step " << step;
                break;
            }
            case 1:
                ps_delete(t, w.c_str(), nullptr);
                // Delete takes its word from the text as search does, so " ab" removes ab. Erasing
                // a key that is absent or empty changes nothing.
                model.erase(key);
                break;
            default: {
                auto it = model.find(key);
                ASSERT_EQ(find(w.c_str()), it == model.end() ? nullptr : it->second)
                    << "search <" << w << "> at step " << step;
                break;
            }
        }
    }
}
