// A table of Label pointers that grows in blocks, without a copy.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tagger {

struct Label;

/// A table of Label pointers in blocks of a fixed size: it grows without a
/// copy, so that a table of millions never holds two copies at once.
class LabelTable {
public:
    LabelTable() = default;
    LabelTable(LabelTable &&other) noexcept { *this = std::move(other); }
    /// Takes other's Labels, leaving it empty.
    LabelTable &operator=(LabelTable &&other) noexcept {
        blocks_ = std::move(other.blocks_);
        size_ = std::exchange(other.size_, 0);
        other.blocks_.clear();
        return *this;
    }

    /// Appends lbl; false when the table cannot grow.
    bool push(Label *lbl) {
        if (size_ == blocks_.size() * BLOCKSIZE && !grow()) return false;
        blocks_[size_ / BLOCKSIZE][size_ % BLOCKSIZE] = lbl;
        ++size_;
        return true;
    }
    /// Empties the table and releases its blocks.
    void clear() {
        blocks_.clear();
        blocks_.shrink_to_fit();
        size_ = 0;
    }
    Label *operator[](size_t i) const { return blocks_[i / BLOCKSIZE][i % BLOCKSIZE]; }
    size_t size() const { return size_; }

private:
    static constexpr size_t BLOCKSIZE = 1 << 15;

    bool grow() {
        std::unique_ptr<Label *[]> block(new (std::nothrow) Label *[BLOCKSIZE]);
        if (!block) return false;
        try {
            blocks_.push_back(std::move(block));
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }

    std::vector<std::unique_ptr<Label *[]>> blocks_;
    size_t size_ = 0;
};

}  // namespace tagger
