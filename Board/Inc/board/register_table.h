// A peripheral's registers described once, as rows of a table: offset, name,
// reset value, the access kind of every bit, where the content is held, and
// hooks only where a read or a write has an effect on the chip. The table
// drives word reads and writes, byte and half-word stores, and reset; a
// model holds just its rows and its hooks.
//
// Access kinds come from the register's fields (board/field.h), each named
// once; a register not split into fields gives them as masks:
//   rw    read-write storage
//   w1c   flags a written one clears (rc_w1)
//   w0c   flags a written zero clears (rc_w0)
//   rc    flags a read clears
// Bits in none of them are read-only, or act on a write. In a register whose
// content the hooks hold, rw names the bits that read back as written (a
// byte store keeps them).
//
// What the table does not cover goes to the block's gap sink: an offset with
// no row, and a write that sets a field declared as not modelled.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/register_block.h"

namespace board {

template <typename Model>
struct Register {
    std::uint32_t offset;
    const char* name;
    std::uint32_t reset = 0;
    std::uint32_t rw = 0;
    std::uint32_t w1c = 0;
    std::uint32_t w0c = 0;
    std::uint32_t rc = 0;
    // Storage: a member of the model, or a cell the model finds by offset
    // (registers kept in an array). Neither: the hooks hold the content, or
    // the register reads as its reset value (an ID register, or write-only).
    std::uint32_t Model::*store = nullptr;
    std::uint32_t& (Model::*cell)(std::uint32_t offset) = nullptr;
    // Content worked out when read (a count, a status assembled elsewhere).
    std::uint32_t (Model::*value)(std::uint32_t offset) const = nullptr;
    // After a read: what reading does besides returning the content.
    void (Model::*after_read)(std::uint32_t offset) = nullptr;
    // After a write has been stored: the content before it and the word as
    // written, which the hook acts on.
    void (Model::*after_write)(std::uint32_t offset, std::uint32_t old, std::uint32_t written) = nullptr;
    std::uint32_t words = 1;   // a row for several consecutive words (an array)
    // Its fields; given, they set the access masks above, which stay 0.
    std::span<const Field> fields = {};
    // A row of several words whose fields are named word by word (a
    // priority byte each): this many fields per word, word after word, each
    // word's of the same places and kinds.
    std::uint32_t word_fields = 0;
};

// The name of word `k` of a row: "CCR1..4" and k 2 give "CCR3", an array
// without a range its index ("ISER" and 3: "ISER3").
std::string word_name(const char* name, std::uint32_t words, std::uint32_t k);

// The generic part of a model described by Register rows. Model derives from
// TableBlock<Model>.
template <typename Model>
class TableBlock : public RegisterBlock {
public:
    using Row = Register<Model>;

    std::uint32_t read(std::uint32_t offset) override {
        if (const Stored* s = stored(offset); s && s->plain_read) return *s->at;
        const Row* r = row(offset);
        if (r == nullptr) {   // reserved: reads as zero
            gap(offset, Gap::reserved);
            return 0;
        }
        const std::uint32_t v = content(*r, offset);
        if (const std::uint32_t rc = masks(*r).rc; rc != 0) slot(*r, offset) &= ~rc;
        if (r->after_read) (model().*(r->after_read))(offset);
        return v;
    }

    void write(std::uint32_t offset, std::uint32_t value) override {
        if (const Stored* s = stored(offset); s && s->plain_write) *s->at = s->written(*s->at, value);
        else write_row(offset, value);
    }

    // A byte or half-word store: the bytes not written hold what leaves the
    // register as it is. Storage bits keep their content, a zero-clears flag
    // a one; bits that act on a written one get a zero.
    void write_part(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
        const Row* r = row(offset);
        if (r == nullptr) {
            gap(offset, Gap::reserved);
            return;
        }
        const Masks& m = masks(*r);
        const std::uint32_t keep = (content(*r, offset) & m.rw) | m.w0c;
        write(offset, (keep & ~lanes) | (value & lanes));
    }

    bool read_quietly(std::uint32_t offset, std::uint32_t& value) override {
        const Stored* s = stored(offset);
        if (!s || !s->plain_read) return false;
        value = *s->at;
        return true;
    }

    bool write_quietly(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
        const Stored* s = stored(offset);
        if (!s || !s->plain_write) return false;
        std::uint32_t word = value;
        if (lanes != 0xFFFFFFFFu) {   // as write_part merges it
            if (!s->plain_read) return false;
            word = ((((*s->at & s->rw) | s->w0c)) & ~lanes) | (value & lanes);
        }
        return s->written(*s->at, word) == *s->at;
    }

    // The register's content without the side effects of a read.
    std::uint32_t peek(std::uint32_t offset) const override {
        const Row* r = row(offset);
        return r == nullptr ? 0 : content(*r, offset);
    }

    void reset() override { reset_registers(); }

    bool view(std::uint32_t offset, RegisterView& out) const override {
        const Row* r = row(offset);
        if (r == nullptr) return false;
        const std::uint32_t k = (offset - r->offset) / 4;
        out = RegisterView{offset, word_name(r->name, r->words, k), fields_of(*r, k)};
        return true;
    }

    // The row that holds `offset`, or null.
    const Row* row(std::uint32_t offset) const {
        const std::uint32_t word = offset / 4;
        if ((offset & 3u) != 0 || word >= index_.size() || index_[word] == kNone) return nullptr;
        return &rows_[index_[word]];
    }

protected:
    explicit TableBlock(std::span<const Row> rows) : rows_(rows) {
        if (rows_.size() >= kNone) throw std::logic_error("more register rows than the index holds");
        std::uint32_t end = 0;
        masks_.reserve(rows_.size());
        for (const Row& r : rows_) {
            end = std::max(end, r.offset / 4 + r.words);
            masks_.push_back(masks_of(r));
        }
        index_.assign(end, kNone);
        for (std::size_t k = 0; k < rows_.size(); ++k)
            for (std::uint32_t w = 0; w < rows_[k].words; ++w) index_[rows_[k].offset / 4 + w] = static_cast<std::uint8_t>(k);
    }

    // Every stored register to its reset value. Models call it from their
    // constructor, once they exist: it also finds each stored register's
    // place, which reads and writes then go to straight.
    void reset_registers() {
        stored_.assign(index_.size(), Stored{});
        for (const Row& r : rows_) {
            if (r.store) {
                const Masks& m = masks(r);
                stored_[r.offset / 4] = Stored{&(model().*(r.store)), m.rw, m.w1c, m.w0c,
                                               !r.value && !m.rc && !r.after_read, !r.after_write && !m.unmodelled};
            }
            if (r.store || r.cell)
                for (std::uint32_t w = 0; w < r.words; ++w) slot(r, r.offset + 4 * w) = r.reset;
        }
    }

    // A whole-word write through the row; false where there is no register.
    bool write_row(std::uint32_t offset, std::uint32_t value) {
        const Row* r = row(offset);
        if (r == nullptr) {
            gap(offset, Gap::reserved);
            return false;
        }
        const Masks& m = masks(*r);
        if (m.unmodelled != 0 && ((value ^ r->reset) & m.unmodelled) != 0)
            gap(offset, Gap::field, (value ^ r->reset) & m.unmodelled);
        const std::uint32_t old = r->after_write ? content(*r, offset) : 0;
        if (r->store || r->cell) {
            std::uint32_t& s = slot(*r, offset);
            s = Stored{nullptr, m.rw, m.w1c, m.w0c, false, false}.written(s, value);
        }
        if (r->after_write) (model().*(r->after_write))(offset, old, value);
        return true;
    }

private:
    static constexpr std::uint8_t kNone = 0xFF;

    struct Masks {
        std::uint32_t rw = 0, w1c = 0, w0c = 0, rc = 0;
        std::uint32_t unmodelled = 0;   // fields the model stores but does not act on
    };
    // The fields of word `k` of a row.
    static std::span<const Field> fields_of(const Row& r, std::uint32_t k) {
        return r.word_fields == 0 ? r.fields : r.fields.subspan(k * r.word_fields, r.word_fields);
    }
    static Masks masks_of(const Row& r) {
        if (r.word_fields != 0 && r.fields.size() != std::size_t{r.words} * r.word_fields)
            throw std::logic_error(std::string("register ") + r.name + " lacks fields for some of its words");
        const Masks m = masks_of(r, fields_of(r, 0));
        for (std::uint32_t k = 1; r.word_fields != 0 && k < r.words; ++k) {
            const Masks w = masks_of(r, fields_of(r, k));
            if (w.rw != m.rw || w.w1c != m.w1c || w.w0c != m.w0c || w.rc != m.rc || w.unmodelled != m.unmodelled)
                throw std::logic_error(std::string("the words of register ") + r.name + " differ in their fields' kinds");
        }
        return m;
    }
    static Masks masks_of(const Row& r, std::span<const Field> fields) {
        Masks m{r.rw, r.w1c, r.w0c, r.rc, 0};
        if (fields.empty()) return m;
        if (r.rw | r.w1c | r.w0c | r.rc) throw std::logic_error(std::string("register ") + r.name + " has fields and masks");
        std::uint32_t seen = 0;
        for (const Field& f : fields) {
            if (seen & f.mask()) throw std::logic_error(std::string("fields overlap in register ") + r.name);
            seen |= f.mask();
            switch (f.access) {
                case FieldAccess::rw: m.rw |= f.mask(); break;
                case FieldAccess::w1c: m.w1c |= f.mask(); break;
                case FieldAccess::w0c: m.w0c |= f.mask(); break;
                case FieldAccess::rc: m.rc |= f.mask(); break;
                case FieldAccess::ro:
                case FieldAccess::set: break;
            }
            if (!f.modelled) m.unmodelled |= f.mask();
        }
        return m;
    }
    const Masks& masks(const Row& r) const { return masks_[static_cast<std::size_t>(&r - rows_.data())]; }

    struct Stored {
        std::uint32_t* at = nullptr;   // the model's member that holds the register
        std::uint32_t rw = 0, w1c = 0, w0c = 0;
        bool plain_read = false;       // a read returns it and does nothing else
        bool plain_write = false;      // a write only stores, no hook acts on it
        // The content after a whole-word write of `value`.
        std::uint32_t written(std::uint32_t content, std::uint32_t value) const {
            std::uint32_t next = (content & ~rw) | (value & rw);
            next &= ~(value & w1c);
            return next & ~(~value & w0c);
        }
    };
    // The stored register at a word-aligned offset, or null.
    const Stored* stored(std::uint32_t offset) const {
        const std::uint32_t word = offset / 4;
        if ((offset & 3u) != 0 || word >= stored_.size() || !stored_[word].at) return nullptr;
        return &stored_[word];
    }

    Model& model() { return static_cast<Model&>(*this); }
    const Model& model() const { return static_cast<const Model&>(*this); }

    std::uint32_t& slot(const Row& r, std::uint32_t offset) {
        return r.store ? model().*(r.store) : (model().*(r.cell))(offset);
    }
    std::uint32_t content(const Row& r, std::uint32_t offset) const {
        if (r.value) return (model().*(r.value))(offset);
        if (r.store) return model().*(r.store);
        if (r.cell) return (const_cast<Model&>(model()).*(r.cell))(offset);
        return r.reset;   // a constant (an ID register), or 0: write-only
    }

    std::span<const Row> rows_;
    std::vector<Masks> masks_;          // by row
    std::vector<std::uint8_t> index_;   // row by word offset
    std::vector<Stored> stored_;        // by word offset, once the model exists
};

}  // namespace board
