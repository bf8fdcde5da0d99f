// The prefix search tree: a trie whose first level is an array indexed by a
// word's first character and whose deeper levels are binary search trees of
// sibling characters.  A character-class predicate per tree decides which
// characters make up a word, so lookups can be pointed at running text.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/support.h"

namespace kit {

// Root sizes: characters 0 to 127, and after growth -128 to 127.
static constexpr int ROOT_SMALL = 128;
static constexpr int ROOT_GROWN = 256;
// Leaves below the root are taken from blocks of this many.
static constexpr size_t LEAF_BLOCK = 4096;

/// The answers of one class predicate for every byte, so that walking a word
/// costs a table look-up per character instead of a call.
struct ClassTable {
    int (*fn)(int) = nullptr;
    bool member[256] = {};
};

/// A direct-mapped table of searched words: each slot holds one word of at
/// most KEYMAX characters and the leaf that holds its data, or null when
/// the tree has no data for it.  A scanner looks up every identifier of
/// its input, mostly the same few thousand, and a hit costs a hash instead
/// of a walk through the trie.  Inserting data, deleting a word, growing
/// the root and freeing the tree keep it in step.
struct PScache {
    static constexpr size_t KEYMAX = 23;
    static constexpr size_t SLOTS = size_t{1} << 15;
    struct Slot {
        leaf *found = nullptr;
        void *data = nullptr;   ///< found's data, so that a hit reads no leaf
        unsigned char len = 0;  ///< 0: the slot is empty
        char key[KEYMAX];
    };
    Slot slots[SLOTS];
};

// Module state.  Every operation uses these cursors, so no two may run at once.
static int leafcount = 0;                    // leaves put into use, all trees
static int treecount = 0;                    // trees made
static int livetrees = 0;                    // trees made and not yet freed
static leaf *lastfound = nullptr;            // last leaf ps_search/ps_beginwith found
static leaf *lastsibling = nullptr;          // last sibling the child search visited
static void (*releasefn)(void *) = nullptr;  // callback of the current ps_free
static std::vector<leaf *> rebalance_list;   // siblings being rebalanced, in order
static size_t rebalance_cursor = 0;          // next leaf of rebalance_list to place
static ClassTable classtables[8];            // tables of the predicates met; a program has few
static size_t classtable_next = 0;           // slot the next new predicate takes
static const ClassTable *lastclass = classtables;  // the table used last
// Leaves below the root come from blocks that live for the whole run, and a
// released leaf waits on a free list for the next insert: a tree of recorded
// names grows by a leaf per new character, and this spares an allocation
// (with its bookkeeping and memory) per character.  The blocks go when the
// last tree is freed (not at exit, where that only costs time).
static std::vector<std::unique_ptr<leaf[]>> &leafblocks = *new std::vector<std::unique_ptr<leaf[]>>;
static size_t leafblock_used = LEAF_BLOCK;  // leaves taken from the last block
static leaf *freeleaves = nullptr;          // released leaves, linked through nxt

int ps_isdefault(int c) {
    unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || u == '_';
}

int ps_isany(int) { return 1; }

/// The table of a class predicate, made the first time it is met.
static const ClassTable &classtable(int (*fn)(int)) {
    if (lastclass->fn == fn) return *lastclass;
    for (const ClassTable &t : classtables)
        if (t.fn == fn) return *(lastclass = &t);
    ClassTable &t = classtables[classtable_next++ % std::size(classtables)];
    t.fn = fn;
    for (int c = 0; c < 256; ++c) t.member[c] = fn(c) != 0;
    return *(lastclass = &t);
}

/// The membership table of a tree's word class.
static const bool *classof(const PStree *tree) { return classtable(tree->isclass).member; }

static bool inclass(const bool *cls, char c) { return cls[static_cast<unsigned char>(c)]; }

/// The root slot of first character c; a negative c needs a grown root.
static leaf *root_slot(PStree *tree, signed char c) {
    return &tree->leaves[tree->nleaves == ROOT_GROWN ? c + 128 : c];
}

static const char *skip_word(const bool *cls, const char *p) {
    while (*p && inclass(cls, *p)) ++p;
    return p;
}

/// The start of the word in text: after the characters outside the class.
static const char *word_start(const bool *cls, const char *text) {
    while (*text && !inclass(cls, *text)) ++text;
    return text;
}

/// The cache slot of the n characters at word (FNV-1a), or null when the
/// word is too long to be cached or starts with a byte of 128 or above.
static PScache::Slot *cache_slot(PScache *cache, const char *word, size_t n) {
    if (!cache || n == 0 || n > PScache::KEYMAX || static_cast<unsigned char>(*word) >= 128)
        return nullptr;
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(word[i])) * 16777619u;
    return &cache->slots[(h ^ (h >> 15)) & (PScache::SLOTS - 1)];
}

static bool cache_holds(const PScache::Slot *slot, const char *word, size_t n) {
    return slot->len == n && std::memcmp(slot->key, word, n) == 0;
}

/// Records what the n characters at word now find: the leaf, if it holds data.
static void cache_set(PStree *tree, const char *word, size_t n, leaf *found) {
    PScache::Slot *slot = cache_slot(tree->cache, word, n);
    if (!slot) return;
    slot->len = static_cast<unsigned char>(n);
    std::memcpy(slot->key, word, n);
    slot->found = found && found->data ? found : nullptr;
    slot->data = slot->found ? found->data : nullptr;
}

/// Forgets every cached word, when leaves move.
static void cache_clear(PStree *tree) {
    if (!tree->cache) return;
    for (PScache::Slot &slot : tree->cache->slots) slot.len = 0;
}

/// The child of parent for character c, or null; lastsibling is where this
/// search ended (null when parent has no children), which is where a new
/// child for c belongs.  It must not carry over from the search one level
/// up, or a word that extends a stored one would hang its new leaf beside
/// the last found leaf instead of below it.
static leaf *find_child(leaf *parent, signed char c) {
    lastsibling = nullptr;
    for (leaf *x = parent->nxt; x;) {
        lastsibling = x;
        if (c > x->ch)
            x = x->right;
        else if (c < x->ch)
            x = x->left;
        else
            return x;
    }
    return nullptr;
}

PStree *ps_new() {
    PStree *tree = new (std::nothrow) PStree{};
    if (!tree) return nullptr;
    tree->leaves = new (std::nothrow) leaf[ROOT_SMALL]();
    outofmem(tree->leaves, "attempted to allocate %d leaves\n", ROOT_SMALL);
    tree->nleaves = ROOT_SMALL;
    tree->treeno = ++treecount;
    ++livetrees;
    tree->isclass = ps_isdefault;
    return tree;
}

PStree *ps_duplicate(PStree *tree) {
    if (!tree) {
        errmsg(MSG_WARNING, "ps_duplicate: null PS tree\n");
        return nullptr;
    }
    return ps_new();
}

/// Points every leaf of a sibling tree at its new trie parent.
static void set_prv(leaf *x, leaf *parent) {
    for (; x; x = x->right) {
        x->prv = parent;
        set_prv(x->left, parent);
    }
}

/// Moves the 128 slots into the upper half of a 256-slot root, so that a
/// signed character still indexes from the middle.
static void grow_root(PStree *tree) {
    leaf *grown = new (std::nothrow) leaf[ROOT_GROWN]();
    outofmem(grown, "allocating newtree with %d leaves\n", ROOT_GROWN);
    for (int i = 0; i < ROOT_SMALL; ++i) {
        grown[i + 128] = tree->leaves[i];
        set_prv(grown[i + 128].nxt, &grown[i + 128]);
    }
    delete[] tree->leaves;
    tree->leaves = grown;
    tree->nleaves = ROOT_GROWN;
    lastfound = nullptr;
    cache_clear(tree);
}

/// A cleared leaf from the free list or the current block.
static leaf *alloc_leaf() {
    leaf *x = freeleaves;
    if (x) {
        freeleaves = x->nxt;
    } else {
        if (leafblock_used == LEAF_BLOCK) {
            leafblocks.emplace_back(new (std::nothrow) leaf[LEAF_BLOCK]);
            outofmem(leafblocks.back().get(), "attempted to allocate %d leaves\n",
                     static_cast<int>(LEAF_BLOCK));
            leafblock_used = 0;
        }
        x = &leafblocks.back()[leafblock_used++];
    }
    *x = leaf{};
    return x;
}

/// Gives a leaf back for reuse.
static void release_leaf(leaf *x) {
    x->nxt = freeleaves;
    freeleaves = x;
}

static leaf *new_leaf(signed char c, leaf *prv) {
    leaf *x = alloc_leaf();
    x->ch = c;
    x->id = ++leafcount;
    x->prv = prv;
    return x;
}

void *ps_insert(PStree *tree, const char *word, void *data) {
    if (!tree) {
        errmsg(MSG_WARNING, "ps_insert: null PS tree\n");
        return nullptr;
    }
    if (!*word) return nullptr;
    const bool *cls = classof(tree);
    const char *end = word;
    for (; *end; ++end) {
        if (!inclass(cls, *end)) return nullptr;
    }
    const size_t n = static_cast<size_t>(end - word);
    // Data once stored stays, so a word the cache knows needs no walk.
    if (const PScache::Slot *slot = cache_slot(tree->cache, word, n);
        slot && cache_holds(slot, word, n) && slot->found)
        return slot->data;
    signed char first = static_cast<signed char>(word[0]);
    if (tree->nleaves == ROOT_SMALL && first < 0) grow_root(tree);

    lastsibling = nullptr;
    leaf *cur = root_slot(tree, first);
    const char *p = word + 1;
    if (cur->ch == 0) {
        *cur = leaf{};
        cur->ch = first;
        cur->id = ++leafcount;
    } else {
        for (leaf *child; *p && (child = find_child(cur, static_cast<signed char>(*p))); ++p)
            cur = child;
    }
    if (!*p) {
        if (!cur->data) cur->data = data;
        cache_set(tree, word, n, cur);
        return cur->data;
    }

    leaf *x = new_leaf(static_cast<signed char>(*p), cur);
    if (!lastsibling)
        cur->nxt = x;
    else if (lastsibling->ch < x->ch)
        lastsibling->right = x;
    else
        lastsibling->left = x;
    for (++p; *p; ++p) {
        x->nxt = new_leaf(static_cast<signed char>(*p), x);
        x = x->nxt;
    }
    x->data = data;
    cache_set(tree, word, n, x);
    return data;
}

/// The root slot of the word at text, after the characters outside the
/// class, with *p on the word's first character.  Null when there is no word
/// (*p at the end of the text) or no stored word starts with that character
/// (*p after the word); a word that starts with a byte of 128 or above is
/// never stored as far as lookups go.
static leaf *word_root(PStree *tree, const bool *cls, const char *text, const char **p) {
    const char *q = word_start(cls, text);
    *p = q;
    if (!*q) return nullptr;
    const signed char first = static_cast<signed char>(*q);
    leaf *slot = first < 0 ? nullptr : root_slot(tree, first);
    if (slot && slot->ch != 0) return slot;
    *p = skip_word(cls, q + 1);
    return nullptr;
}

/// The leaf of the word at text, or null when the trie has no such path.
static leaf *walk(PStree *tree, const bool *cls, const char *text) {
    const char *p;
    leaf *cur = word_root(tree, cls, text, &p);
    if (!cur) return nullptr;
    for (++p; *p && inclass(cls, *p); ++p) {
        cur = find_child(cur, static_cast<signed char>(*p));
        if (!cur) return nullptr;
    }
    return cur;
}

const char *ps_search(PStree *tree, const char *text, void **found) {
    if (!found || !text) {
        errmsg(MSG_WARNING, "ps_search: null %s\n", found ? "string" : "output");
        return text;
    }
    *found = nullptr;
    if (!tree) {
        errmsg(MSG_WARNING, "ps_search: null PS tree\n");
        return text;
    }
    if (!tree->cache) tree->cache = new (std::nothrow) PScache;
    const bool *cls = classof(tree);
    const char *start = word_start(cls, text);
    const char *end = skip_word(cls, start);
    const size_t n = static_cast<size_t>(end - start);
    PScache::Slot *slot = cache_slot(tree->cache, start, n);
    if (slot && cache_holds(slot, start, n)) {
        if (slot->found) {
            *found = slot->data;
            lastfound = slot->found;
        }
        return end;
    }
    leaf *cur = walk(tree, cls, text);
    cache_set(tree, start, n, cur);
    if (cur) {
        *found = cur->data;
        lastfound = cur;
    }
    return end;
}

const char *ps_beginwith(PStree *tree, const char *text, void **found) {
    *found = nullptr;
    if (!tree) {
        errmsg(MSG_WARNING, "ps_beginwith: null PS tree\n");
        return nullptr;
    }
    const bool *cls = classof(tree);
    const char *p;
    leaf *cur = word_root(tree, cls, text, &p);
    if (!cur) return p;

    const char *matchend = nullptr;
    while (true) {
        if (cur->data) {
            *found = cur->data;
            lastfound = cur;
            matchend = p + 1;
        }
        ++p;
        if (!*p || !inclass(cls, *p)) break;
        leaf *child = find_child(cur, static_cast<signed char>(*p));
        if (!child) break;
        cur = child;
    }
    if (matchend) return matchend;
    lastfound = nullptr;
    return p;
}

/// Removes the data-less, childless leaves of the sibling tree hanging at
/// *place, leaving a leaf with data or a next level (and all below it) alone.
/// True when the leaf that was at *place is still there.
static bool prune(leaf **place) {
    leaf *x = *place;
    if (!x) return false;
    if (x->data || x->nxt) return true;
    prune(&x->left);
    prune(&x->right);
    // Judge by what is left in the links, since a pruned child may have been
    // replaced by one of its own children that is kept.
    if (x->left && x->right) return true;
    *place = x->left ? x->left : x->right;
    release_leaf(x);
    return false;
}

int ps_delete(PStree *tree, const char *word, void (*callback)(void *)) {
    if (!tree) {
        errmsg(MSG_WARNING, "ps_delete: null PS tree\n");
        return 0;
    }
    void *data;
    const char *end = ps_search(tree, word, &data);
    if (!data) return 0;
    if (callback) callback(data);
    leaf *x = lastfound;
    lastfound = nullptr;
    x->data = nullptr;
    const char *start = word_start(classof(tree), word);
    cache_set(tree, start, static_cast<size_t>(end - start), nullptr);
    while (x) {
        leaf *parent = x->prv;
        if (!parent) {
            if (!x->data && !x->nxt) x->ch = 0;
            break;
        }
        if (prune(&parent->nxt)) break;
        x = parent;
    }
    return 0;
}

// ---------------------------------------------------------------- rebalancing

static void flatten(leaf *x) {
    if (!x) return;
    flatten(x->left);
    rebalance_list.push_back(x);
    flatten(x->right);
}

/// Builds a tree from the next a leaves of the list.  A left subtree takes the
/// larger half, a right one the smaller, and five leaves split three and one.
static leaf *build(int a, bool isleft) {
    int b = a / 2 + (a == 5 ? 1 : 0);
    if (isleft) b = a - b - 1;
    leaf *left = b > 0 ? build(b, true) : nullptr;
    leaf *root = rebalance_list[rebalance_cursor++];
    root->left = left;
    root->right = a - b - 1 > 0 ? build(a - b - 1, false) : nullptr;
    return root;
}

static void rebalance(leaf **place) {
    rebalance_list.clear();
    flatten(*place);
    rebalance_cursor = 0;
    *place = build(static_cast<int>(rebalance_list.size()), false);
}

/// Calls fn for every leaf of a sibling tree, in order.
template <typename Fn>
static void each_sibling(leaf *x, Fn fn) {
    if (!x) return;
    each_sibling(x->left, fn);
    fn(x);
    each_sibling(x->right, fn);
}

void ps_optimize(PStree *tree) {
    if (!tree) {
        errmsg(MSG_WARNING, "ps_optimize: null PS tree\n");
        return;
    }
    for (int i = 0; i < tree->nleaves; ++i) {
        leaf &slot = tree->leaves[i];
        if (slot.ch == 0 || !slot.nxt) continue;
        rebalance(&slot.nxt);
        each_sibling(slot.nxt, [](leaf *x) {
            if (x->nxt) rebalance(&x->nxt);
        });
    }
}

// ---------------------------------------------------------------- whole-tree walks

/// Index of the i-th root slot in character order 0 to 255.
static int slot_index(const PStree *tree, int i) {
    return tree->nleaves == ROOT_GROWN ? (i + 128) % ROOT_GROWN : i;
}

static void free_leaf(leaf *x) {
    if (!x) return;
    free_leaf(x->left);
    free_leaf(x->right);
    free_leaf(x->nxt);
    if (x->data && releasefn) releasefn(x->data);
    release_leaf(x);
}

/// Releases every leaf block: no tree is left to use them.
static void drop_leaves() {
    leafblocks.clear();
    leafblock_used = LEAF_BLOCK;
    freeleaves = nullptr;
}

void ps_free(PStree *tree, void (*callback)(void *)) {
    if (!tree) return;
    --livetrees;
    // The last tree's leaves need no walk unless their data is handed out:
    // the blocks go whole.
    releasefn = callback;
    for (int i = 0; (callback || livetrees > 0) && i < tree->nleaves; ++i) {
        leaf &slot = tree->leaves[slot_index(tree, i)];
        free_leaf(slot.left);
        free_leaf(slot.right);
        free_leaf(slot.nxt);
        if (slot.data && callback) callback(slot.data);
    }
    if (livetrees == 0) drop_leaves();
    releasefn = nullptr;
    lastfound = nullptr;
    lastsibling = nullptr;
    delete[] tree->leaves;
    delete tree->cache;
    delete tree;
}

/// Visits a sibling tree in the order leaf, left, next level, right.
template <typename Fn>
static void visit(leaf *x, Fn fn) {
    if (!x) return;
    fn(x);
    visit(x->left, fn);
    visit(x->nxt, fn);
    visit(x->right, fn);
}

void ps_walk(PStree *tree, void (*fn)(leaf *)) {
    if (!tree) return;
    for (int i = 0; i < tree->nleaves; ++i) {
        leaf &slot = tree->leaves[slot_index(tree, i)];
        if (slot.ch == 0) continue;
        if (slot.data) fn(&slot);
        visit(slot.nxt, [fn](leaf *x) {
            if (x->data) fn(x);
        });
    }
}

/// The id of a linked leaf, 0 for none.
static int link_id(const leaf *x) { return x ? x->id : 0; }
/// The printable character of a linked leaf, a blank for none.
static const char *link_char(const leaf *x) { return x ? printablechar(x->ch) : " "; }

static void print_leaf(FILE *fp, const leaf *x) {
    std::string word;
    for (const leaf *p = x; p; p = p->prv) word.insert(word.begin(), static_cast<char>(p->ch));
    std::fprintf(fp, "|leaf%4d%s: left%4d%s right%4d%s nxt%4d%s prv%4d%s <%s>%s\n", x->id,
                 printablechar(x->ch), link_id(x->left), link_char(x->left), link_id(x->right),
                 link_char(x->right), link_id(x->nxt), link_char(x->nxt), link_id(x->prv),
                 link_char(x->prv), printable(word.c_str()), x->data ? "*" : "");
}

void ps_print(FILE *fp, PStree *tree) {
    if (!tree) return;
    std::fprintf(fp, "ps%d tree:\n", tree->treeno);
    for (int i = 0; i < tree->nleaves; ++i) {
        leaf &slot = tree->leaves[slot_index(tree, i)];
        if (slot.ch == 0) continue;
        print_leaf(fp, &slot);
        visit(slot.nxt, [fp](leaf *x) { print_leaf(fp, x); });
    }
}

}  // namespace kit
