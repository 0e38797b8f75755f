// veltrane_trajectory_read_limits: joint limits from a robot's description, a MoveIt
// joint_limits.yaml or a URDF's <limit> tags. No YAML or XML library stands behind this: a small,
// strict reader for exactly these shapes, which refuses anything else with the line at fault.
// It is the one reader every host calls (the command line, Python, C#).
//
// The YAML shape:
//
//   joint_limits:
//     NAME:
//       has_velocity_limits: true
//       max_velocity: 2.175
//       has_acceleration_limits: true
//       max_acceleration: 3.75
//       has_jerk_limits: false        # optional, as max_jerk
//       has_position_limits: true     # optional: absent, min and max given mean true
//       min_position: -2.9
//       max_position: 2.9
//
// with comments, scalar settings beside joint_limits (such as default_velocity_scaling_factor),
// quoted names and any indentation by spaces. A URDF's <joint name=...> elements (children of
// <robot>) with a <limit lower= upper= velocity= .../> give velocity and position limits only (a
// continuous joint's none of position).
//
// Every block comes from the platform heap; the standard containers are not used, and neither are
// the checked members of std::string_view (substr, compare), whose failure would throw.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "core/call_status.hpp"
#include "decimal_number.hpp"
#include "platform/heap.hpp"
#include "veltrane_trajectory.h"

// Turns the text of a limits file into one record per joint the caller asks for, or into a single
// refusal message. The entry point checks its arguments and drops a byte order mark. Then
// read_file() checks the encoding and picks a reader by the first character: '<' means URDF,
// anything else YAML. Both readers push an Entry per joint into a shared Reader, which also holds
// the kept bytes and the refusal, and match() then looks up the names asked for. Steps return
// false on failure, and the Reader tells lack of memory from a refusal.
static_assert(sizeof(VeltraneJointLimits) == 48);
// Five doubles take 40 bytes, then come `present` and one more 32-bit field, which makes 48.
// Callers in other languages lay the record out by hand, so a change of order or size has to stop
// the build here.
static_assert(offsetof(VeltraneJointLimits, present) == 40);

namespace {

namespace core = veltrane::core;
namespace platform = veltrane::platform;

using std::size_t;
using std::string_view;

constexpr size_t npos = string_view::npos;

// ---- Small pieces over the platform heap ----------------------------------------------------

// A growing array of plain values on the platform heap. A failed growth leaves it as it was and
// returns false.
template <class T>
class Grown {
    // Growth moves elements with memcpy and the destructor frees the block without visiting them,
    // so a type with its own copy or destructor would break.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

  public:
    Grown() noexcept = default;
    Grown(const Grown&) = delete;
    Grown& operator=(const Grown&) = delete;
    ~Grown() { platform::heap_release(data_); }

    // Amortised growth: 16 elements first, then doubling. `value` must not refer to an element of
    // this same array, because reserve() frees the old block before the value is written.
    bool push(const T& value) noexcept {
        if (size_ == capacity_ && !reserve(capacity_ == 0 ? 16 : capacity_ * 2)) {
            return false;
        }
        data_[size_++] = value;
        return true;
    }
    // The room is made before anything is copied, so a failure changes neither the size nor the
    // content. `values` must lie outside this array, since growth releases the old block;
    // append_own() serves the other case.
    bool append(const T* values, size_t count) noexcept {
        if (!make_room(count)) {
            return false;
        }
        // With a count of zero both pointers may be null, and memcpy must not be given a null
        // pointer even for no bytes.
        if (count != 0) {
            std::memcpy(data_ + size_, values, count * sizeof(T));
        }
        size_ += count;
        return true;
    }
    // Appends a copy of its own elements from `from`, which growth may move.
    bool append_own(size_t from, size_t count) noexcept {
        // The source is given as an index and turned into a pointer after the growth, so it points
        // into the new block. The range from `from` must lie within the present elements.
        if (!make_room(count)) {
            return false;
        }
        if (count != 0) {
            std::memmove(data_ + size_, data_ + from, count * sizeof(T));
        }
        size_ += count;
        return true;
    }
    // Shrinks and never grows: a size beyond the present one changes nothing. The block stays
    // allocated, so the space is used again without asking the heap.
    void truncate(size_t size) noexcept { size_ = size < size_ ? size : size_; }
    // The array must not be empty, or the size would wrap round to the largest size_t. The same
    // holds for back().
    void pop() noexcept { --size_; }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](size_t index) noexcept { return data_[index]; }
    const T& operator[](size_t index) const noexcept { return data_[index]; }
    T& back() noexcept { return data_[size_ - 1]; }
    const T* data() const noexcept { return data_; }

  private:
    bool make_room(size_t count) noexcept {
        // size_ never exceeds capacity_, so this subtraction cannot wrap, whereas size_ + count
        // could overflow.
        if (count > capacity_ - size_) {
            size_t wanted = capacity_ == 0 ? 16 : capacity_;
            // Doubles until the new elements fit. With 10 elements in room for 16 and 30 more to
            // come, 16 leaves 6 and 32 leaves 22, so 64 is taken. The test inside stops before a
            // doubling whose byte count would overflow.
            while (wanted - size_ < count) {
                if (wanted > SIZE_MAX / sizeof(T) / 2) {
                    return false;
                }
                wanted *= 2;
            }
            if (!reserve(wanted)) {
                return false;
            }
        }
        return true;
    }

    // Allocates, copies, then frees, in that order, so that a failed allocation leaves the old
    // block in use. Pointers, references and views into the array are invalid after a success.
    bool reserve(size_t capacity) noexcept {
        if (capacity > SIZE_MAX / sizeof(T)) {
            return false;
        }
        T* grown = static_cast<T*>(platform::heap_allocate(capacity * sizeof(T)));
        if (grown == nullptr) {
            return false;
        }
        if (size_ != 0) {
            std::memcpy(grown, data_, size_ * sizeof(T));
        }
        platform::heap_release(data_);
        data_ = grown;
        capacity_ = capacity;
        return true;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Bytes kept in an arena: an offset and a length, valid across its growth.
struct Piece {
    size_t offset = 0;
    size_t length = 0;
};

// Stands in for substr() without its exception: a start past the end gives an empty view at the
// end, and a length past the end is cut. slice("abc", 1, 9) gives "bc", and slice("abc", 5) gives
// an empty view.
string_view slice(string_view text, size_t from, size_t length = npos) noexcept {
    from = from < text.size() ? from : text.size();
    const size_t rest = text.size() - from;
    return {text.data() + from, length < rest ? length : rest};
}

// A text shorter than `start` gives a shorter slice, which compares unequal, so no length check is
// needed first.
bool begins_with(string_view text, string_view start) noexcept {
    return slice(text, 0, start.size()) == start;
}

string_view trim_blanks(string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A number as the command line reads its flags: an optional '+', then a decimal (read_decimal),
// the whole text; false for anything else, a magnitude beyond the doubles among them.
bool read_number(string_view text, double& value) noexcept {
    // The '+' is dropped unless another sign follows. "+2.5" becomes "2.5", while "+-1" and a lone
    // "+" keep theirs and are refused by read_decimal(), which knows no leading '+'.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    return veltrane::trajectory::read_decimal(text, value);
}

// The length of the UTF-8 sequence at `at`, or 0 where the bytes are not UTF-8.
size_t utf8_length(string_view text, size_t at) noexcept {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned first = byte(at);
    if (first < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned lowest = 0;
    // 0xC0 and 0xC1 are left out because they could only begin a two-byte form of a code below
    // 0x80. `lowest` is the smallest code that needs this length.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9, 0xC3 gives 3, and 3 × 64 + 0x29 is 0xE9.
    unsigned code = first & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Refuses codes written longer than needed (E0 80 80 decodes to 0, below 0x800), codes past
    // the Unicode range (F4 90 80 80 gives 0x110000) and the surrogates, which UTF-8 does not
    // encode.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// What the file says of one joint, in VeltraneJointLimits' terms.
struct Entry {
    Piece name;
    double velocity = NAN;
    double acceleration = NAN;
    double jerk = NAN;
    double lowest = -HUGE_VAL;
    double highest = HUGE_VAL;
    int32_t present = 0;
};

// ---- The reader: its arenas, its entries and its one refusal ---------------------------------

class Reader {
  public:
    Reader(string_view text, string_view file_name) noexcept : text_(text), file_name_(file_name) {}

    string_view text() const noexcept { return text_; }
    bool out_of_memory() const noexcept { return out_of_memory_; }
    bool refused() const noexcept { return refused_; }
    string_view message() const noexcept { return {message_.data(), message_.size()}; }

    // A heap failure: the call ends with the library's out-of-memory status.
    bool no_memory() noexcept {
        out_of_memory_ = true;
        return false;
    }

    // Refuses the file: "FILE, line N: " (line 0: "FILE: ") and the parts. Returns false.
    template <class... Parts>
    bool refuse(size_t line, const Parts&... parts) noexcept {
        refused_ = true;
        // A refusal starts its text afresh, so the message holds the latest one. The parts are
        // copied at once, and the views handed in may go stale afterwards.
        message_.truncate(0);
        add(file_name_);
        if (line != 0) {
            add(", line ");
            add_count(line);
        }
        add(": ");
        (add(parts), ...);
        return false;
    }
    // More of the refusal's text.
    void extend(string_view part) noexcept { add(part); }

    // Kept bytes (names, unquoted values).
    bool keep(string_view bytes, Piece& piece) noexcept {
        // The offset is taken before the append, because the arena's end at this moment is where
        // the new bytes will start.
        piece.offset = kept_.size();
        piece.length = bytes.size();
        return kept_.append(bytes.data(), bytes.size()) || no_memory();
    }
    // Kept bytes again, as a piece of their own.
    bool keep_again(Piece from, Piece& piece) noexcept {
        // Copies by offset, not through a view: a view of the arena passed to keep() would dangle
        // if the append had to grow it.
        piece.offset = kept_.size();
        piece.length = from.length;
        return kept_.append_own(from.offset, from.length) || no_memory();
    }
    bool keep_byte(char byte) noexcept { return kept_.push(byte) || no_memory(); }
    size_t kept_size() const noexcept { return kept_.size(); }
    // Gives back the kept bytes past `size`. Pieces that reach beyond it must not be read any
    // more, since later bytes overwrite theirs.
    void forget_after(size_t size) noexcept { kept_.truncate(size); }
    string_view kept(Piece piece) const noexcept {
        return {kept_.data() + piece.offset, piece.length};
    }

    Grown<Entry>& entries() noexcept { return entries_; }
    const Grown<Entry>& entries() const noexcept { return entries_; }
    string_view name_of(const Entry& entry) const noexcept { return kept(entry.name); }

    // The entry named `name`, or null.
    const Entry* find(string_view name) const noexcept {
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (name_of(entries_[i]) == name) {
                return &entries_[i];
            }
        }
        return nullptr;
    }

  private:
    void add(string_view part) noexcept {
        if (!message_.append(part.data(), part.size())) {
            // A message cut short by a failed append is not shown: the entry point looks at this
            // flag before it looks at the refusal.
            out_of_memory_ = true;
        }
    }
    void add(const char* part) noexcept { add(string_view(part)); }
    void add_count(size_t count) noexcept {
        // The largest 64-bit count has 20 digits, so 24 characters are enough. Digits are written
        // from the back, and the loop runs at least once so that 0 prints as "0".
        char digits[24];
        size_t at = sizeof digits;
        do {
            digits[--at] = static_cast<char>('0' + count % 10);
            count /= 10;
        } while (count != 0);
        add(string_view(digits + at, sizeof digits - at));
    }

    string_view text_;
    string_view file_name_;
    Grown<char> kept_;
    Grown<char> message_;
    Grown<Entry> entries_;
    bool out_of_memory_ = false;
    bool refused_ = false;
};

// ---- The YAML shape -------------------------------------------------------------------------

struct YamlLine {
    size_t number = 0;
    size_t indent = 0;
    Piece key;
    Piece value;  // empty: the key opens a block
};

// The line without its comment: a '#' at its start or after a blank, outside quotes.
string_view without_comment(string_view line) noexcept {
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#' && (i == 0 || line[i - 1] == ' ')) {
            return slice(line, 0, i);
        }
    }
    return line;
}

// Skipped marks a line that says nothing (blank, a comment alone, a document marker). Failed means
// the Reader already holds a refusal or has run out of memory.
enum class Lexed { Skipped, Read, Failed };

// A quoted scalar at the start of `text`, its content kept: the length taken, or 0 where it does
// not end (or holds an escape, which no limits file needs).
size_t keep_quoted(Reader& reader, string_view text, Piece& piece, bool& failed) noexcept {
    const char quote = text.front();
    piece.offset = reader.kept_size();
    piece.length = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == quote) {
            // Inside single quotes, two in a row stand for one quote character: 'a''b' is kept as
            // a'b.
            if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
                failed = failed || !reader.keep_byte('\'');
                ++piece.length;
                ++i;
                continue;
            }
            return i + 1;
        }
        if (quote == '"' && text[i] == '\\') {
            return 0;
        }
        failed = failed || !reader.keep_byte(text[i]);
        ++piece.length;
    }
    return 0;
}

Lexed lex_line(Reader& reader, string_view line, size_t number, YamlLine& parsed) noexcept {
    // Lines are split at '\n', so a file with Windows line ends leaves a '\r' here, which would
    // otherwise become part of the value.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    line = without_comment(line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    const size_t indent = line.find_first_not_of(' ');
    // Blank lines and lines that held only a comment end here, whatever their indentation, so they
    // never take part in the block structure.
    if (indent == npos) {
        return Lexed::Skipped;
    }
    if (line[indent] == '\t') {
        reader.refuse(number, "a tab in the indentation (YAML indents by spaces)");
        return Lexed::Failed;
    }
    string_view rest = slice(line, indent);
    if (indent == 0 && (rest == "---" || rest == "...")) {
        return Lexed::Skipped;
    }
    // The pieces start empty, and a value left empty is how the later steps recognise a key that
    // opens a block.
    parsed = YamlLine{number, indent, {}, {}};
    bool no_memory = false;
    if (rest.front() == '"' || rest.front() == '\'') {
        const size_t taken = keep_quoted(reader, rest, parsed.key, no_memory);
        if (no_memory) {
            return Lexed::Failed;
        }
        if (taken == 0) {
            reader.refuse(number, "a quoted name that does not end");
            return Lexed::Failed;
        }
        // Both branches leave `rest` starting at the ':' so that the value is cut out the same way
        // below.
        rest.remove_prefix(taken);
        if (rest.empty() || rest.front() != ':') {
            reader.refuse(number, "expected ':' after the name");
            return Lexed::Failed;
        }
    } else {
        const size_t colon = rest.find(": ");
        // The name ends at the first ": ", or at a final ':' if there is none. "a:b: 2" gives the
        // name "a:b", and "max_velocity:2" has neither and is refused. Trailing blanks are gone by
        // now, so "NAME:  " counts as ending in ':'.
        const size_t at = rest.back() == ':' && colon == npos ? rest.size() - 1 : colon;
        if (at == npos || at == 0 || rest.front() == '-') {
            reader.refuse(number,
                          "expected 'name: value' or 'name:' (lists and other YAML forms are not "
                          "read)");
            return Lexed::Failed;
        }
        if (!reader.keep(trim_blanks(slice(rest, 0, at)), parsed.key)) {
            return Lexed::Failed;
        }
        rest.remove_prefix(at);
    }
    rest = trim_blanks(slice(rest, 1));
    if (rest.empty()) {
        return Lexed::Read;
    }
    if (rest.front() == '"' || rest.front() == '\'') {
        const size_t taken = keep_quoted(reader, rest, parsed.value, no_memory);
        if (no_memory) {
            return Lexed::Failed;
        }
        // The closing quote has to be the last character, so this catches text after it as well as
        // a quote that never closes.
        if (taken != rest.size()) {
            reader.refuse(number, "a quoted value that does not end");
            return Lexed::Failed;
        }
        return Lexed::Read;
    }
    // These characters would begin another YAML form. Reading them as plain text would give a
    // setting a meaning its file does not intend.
    if (string_view("{[&*!|>%@`").find(rest.front()) != npos) {
        reader.refuse(number, "'", rest,
                      "': only plain values are read (no flow, anchor, tag or block scalar)");
        return Lexed::Failed;
    }
    // From here on a quoted value and a plain one look the same: `"true"` is read as true.
    return reader.keep(rest, parsed.value) ? Lexed::Read : Lexed::Failed;
}

// Calls `use` with every line that says something, in order; false as soon as a line is refused
// or `use` returns false.
template <class Use>
bool each_yaml_line(Reader& reader, Use&& use) noexcept {
    const string_view text = reader.text();
    size_t number = 0;
    size_t start = 0;
    // `<=` lets an empty text, or one that ends in '\n', yield a last empty line, which is
    // skipped. Without a further '\n' the start is set past the end, which stops the loop.
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        const string_view line = slice(text, start, end == npos ? npos : end - start);
        start = end == npos ? text.size() + 1 : end + 1;
        // Blank and comment lines are counted too, so that the number in a refusal is the one an
        // editor shows.
        ++number;
        YamlLine parsed;
        const Lexed lexed = lex_line(reader, line, number, parsed);
        if (lexed == Lexed::Failed) {
            return false;
        }
        if (lexed == Lexed::Read && !use(parsed)) {
            return false;
        }
    }
    return true;
}

// The keys of a joint's block: those read, then those MoveIt writes that give nothing this
// library reports.
constexpr string_view joint_keys[] = {"has_velocity_limits",
                                      "max_velocity",
                                      "has_acceleration_limits",
                                      "max_acceleration",
                                      "has_jerk_limits",
                                      "max_jerk",
                                      "has_position_limits",
                                      "min_position",
                                      "max_position",
                                      "has_deceleration_limits",
                                      "max_deceleration",
                                      "has_effort_limits",
                                      "max_effort"};
// The order of joint_keys is relied on: for quantity q (velocity, acceleration, jerk) the flag is
// at 2q and the maximum at 2q + 1, and Key names the three position indices. A new key belongs
// after these nine. The last four are accepted, but their values are not looked at.
constexpr size_t key_count = sizeof joint_keys / sizeof joint_keys[0];
enum Key : size_t { HasPosition = 6, MinPosition = 7, MaxPosition = 8 };

struct Field {
    Piece value;
    // Lines are counted from 1, so 0 is free to mark absence. This also tells a repeated key from
    // a first one.
    size_t line = 0;  // 0: not given
};

// A joint as written, before its settings are judged together. The flag may come after its number
// in the file, so neither can be interpreted until the block is complete.
struct YamlJoint {
    Piece name;
    size_t line = 0;
    Field fields[key_count];
};

// Works in three stages: every line by itself, then the nesting by indentation into joints_, then
// the meaning of each joint's fields. A file with several faults is thus refused for its form
// before its structure, and for its structure before its values.
class YamlReader {
  public:
    explicit YamlReader(Reader& reader) noexcept : reader_(reader) {}

    bool read() noexcept {
        // The lines first, each on its own: a line no shape reads is refused before any other
        // fault.
        const size_t kept = reader_.kept_size();
        if (!each_yaml_line(reader_, [&](const YamlLine&) {
                // This pass checks and stores nothing, so the bytes each line kept are dropped
                // again. The second pass keeps them, because joints_ refers to them until entry()
                // has run.
                reader_.forget_after(kept);
                return true;
            })) {
            return false;
        }
        if (!each_yaml_line(reader_, [&](const YamlLine& line) { return take(line); })) {
            return false;
        }
        // A joint_limits block without joints passes this test. It produces no entries, and
        // match() then refuses the first name asked for.
        if (!seen_joints_) {
            return reader_.refuse(0,
                                  "no joint_limits block (a MoveIt joint_limits.yaml or a URDF)");
        }
        for (size_t j = 0; j < joints_.size(); ++j) {
            if (!entry(joints_[j])) {
                return false;
            }
        }
        return true;
    }

  private:
    string_view key(const YamlLine& line) const noexcept { return reader_.kept(line.key); }

    // Places one line by its indentation: 0 is a top-level setting, joint_indent_ a joint's name,
    // field_indent_ a setting of the latest joint. The first line seen at a level fixes its depth,
    // so 2 and 4 spaces do as well as 4 and 8.
    bool take(const YamlLine& line) noexcept {
        const string_view name = key(line);
        if (line.indent == 0) {
            in_joints_ = name == "joint_limits";
            if (in_joints_) {
                if (seen_joints_ || line.value.length != 0) {
                    return reader_.refuse(
                        line.number, seen_joints_ ? "joint_limits given twice"
                                                  : "joint_limits must open a block of joints");
                }
                seen_joints_ = true;
                // 0 means "not known yet". It cannot be mistaken for a real depth, since lines
                // without indentation are handled in this branch.
                joint_indent_ = 0;
            } else if (line.value.length == 0) {
                return reader_.refuse(line.number, "'", name,
                                      "' opens a block: only joint_limits is read");
            }
            return true;
        }
        // Reached by an indented line before any top-level key, or below a setting other than
        // joint_limits, such as a scaling factor.
        if (!in_joints_) {
            return reader_.refuse(line.number, "indented under a setting that holds a value");
        }
        if (joint_indent_ == 0 || line.indent == joint_indent_) {
            joint_indent_ = line.indent;
            if (line.value.length != 0) {
                return reader_.refuse(line.number, "joint '", name,
                                      "' must open a block of its limits");
            }
            for (size_t j = 0; j < joints_.size(); ++j) {
                if (reader_.kept(joints_[j].name) == name) {
                    return reader_.refuse(line.number, "joint '", name, "' given twice");
                }
            }
            YamlJoint joint;
            joint.name = line.key;
            joint.line = line.number;
            // The depth of the settings is learnt anew for each joint, so two joints may indent
            // theirs differently, but one joint may not mix depths.
            field_indent_ = 0;
            return joints_.push(joint) || reader_.no_memory();
        }
        // Shallower than the joints but not at the margin: with joints at 4 spaces, a line at 2
        // belongs to no block.
        if (line.indent < joint_indent_ || joints_.empty()) {
            return reader_.refuse(line.number, "indentation does not match");
        }
        if (field_indent_ == 0) {
            field_indent_ = line.indent;
        }
        if (line.indent != field_indent_) {
            return reader_.refuse(line.number, "indentation does not match");
        }
        if (line.value.length == 0) {
            return reader_.refuse(line.number, "'", name, "' needs a value");
        }
        size_t k = 0;
        while (k < key_count && joint_keys[k] != name) {
            ++k;
        }
        if (k == key_count) {
            return reader_.refuse(line.number, "'", name, "' is not a joint limit");
        }
        Field& field = joints_.back().fields[k];
        if (field.line != 0) {
            return reader_.refuse(line.number, "'", name, "' given twice");
        }
        // Stores the piece and its line without reading the value; flag() and number() do that
        // later and blame this line if it is wrong.
        field = Field{line.value, line.number};
        return true;
    }

    // The flag at key k: -1 not given, 0 false, 1 true; false when it is neither.
    bool flag(const YamlJoint& joint, size_t k, int& value) noexcept {
        const Field& field = joint.fields[k];
        value = -1;
        if (field.line == 0) {
            return true;
        }
        const string_view text = reader_.kept(field.value);
        if (text == "true" || text == "True" || text == "TRUE") {
            value = 1;
            return true;
        }
        if (text == "false" || text == "False" || text == "FALSE") {
            value = 0;
            return true;
        }
        return reader_.refuse(field.line, joint_keys[k], ": '", text, "' is not true or false");
    }

    // The number at key k, `given` false when absent; false when it is no (positive) number.
    bool number(const YamlJoint& joint, size_t k, bool positive, bool& given,
                double& value) noexcept {
        const Field& field = joint.fields[k];
        given = field.line != 0;
        if (!given) {
            return true;
        }
        const string_view text = reader_.kept(field.value);
        // `positive` refuses zero as well as negative numbers. It is set for the maxima of
        // velocity, acceleration and jerk, and not for positions, which may have either sign.
        if (!read_number(text, value) || (positive && value <= 0.0)) {
            return reader_.refuse(field.line, joint_keys[k], ": '", text, "' is not a finite",
                                  positive ? " positive" : "", " number");
        }
        return true;
    }

    // Judges a joint's settings together and pushes its Entry. Numbers are checked even where a
    // flag switches them off, so a misspelt maximum is refused in any case.
    bool entry(const YamlJoint& joint) noexcept {
        const string_view name = reader_.kept(joint.name);
        Entry entry;
        entry.name = joint.name;
        constexpr string_view quantities[] = {"velocity", "acceleration", "jerk"};
        double* targets[] = {&entry.velocity, &entry.acceleration, &entry.jerk};
        for (size_t q = 0; q < 3; ++q) {
            int has = -1;
            bool given = false;
            double limit = 0.0;
            if (!flag(joint, 2 * q, has) || !number(joint, 2 * q + 1, true, given, limit)) {
                return false;
            }
            // These three need an explicit true: a maximum with a false or missing flag leaves the
            // default NaN and no bit set.
            if (has == 1) {
                if (!given) {
                    return reader_.refuse(joint.line, "joint '", name, "' has ", quantities[q],
                                          " limits but no max_", quantities[q]);
                }
                *targets[q] = limit;
                // q gives the bits 1, 2 and 4, so the order of `quantities` and `targets` must
                // agree with the flags of `present`.
                entry.present |= 1 << q;
            }
        }
        int has = -1;
        bool lowest_given = false;
        bool highest_given = false;
        double lowest = 0.0;
        double highest = 0.0;
        if (!flag(joint, HasPosition, has) ||
            !number(joint, MinPosition, false, lowest_given, lowest) ||
            !number(joint, MaxPosition, false, highest_given, highest)) {
            return false;
        }
        const bool both = lowest_given && highest_given;
        // With no flag, the range counts when both ends are given, and a single end is ignored.
        // With true, both are required, and with false neither is used.
        if (has == -1 ? both : has == 1) {
            if (!both) {
                return reader_.refuse(joint.line, "joint '", name,
                                      "' has position limits but not both min_position and "
                                      "max_position");
            }
            // Equal ends are refused too, as they leave no range to move in.
            if (!(lowest < highest)) {
                return reader_.refuse(joint.line, "joint '", name,
                                      "': min_position is not below max_position");
            }
            entry.lowest = lowest;
            entry.highest = highest;
            entry.present |= VELTRANE_JOINT_LIMIT_POSITION;
        }
        return reader_.entries().push(entry) || reader_.no_memory();
    }

    Reader& reader_;
    Grown<YamlJoint> joints_;
    bool in_joints_ = false;
    bool seen_joints_ = false;
    size_t joint_indent_ = 0;
    size_t field_indent_ = 0;
};

// ---- The URDF shape -------------------------------------------------------------------------

struct Attribute {
    string_view key;  // in the text
    Piece value;      // kept, its entities replaced
};

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where a structural fault of the XML leaves the reader.
constexpr const char* malformed = " (not a well-formed URDF)";

// Walks from one '<' to the next and keeps the names of the open elements on a stack, which tells
// a robot's own <joint> from one nested deeper. Character data between tags is passed over.
// Elements other than joints and their limits are checked for form and nesting, then ignored.
class UrdfReader {
  public:
    explicit UrdfReader(Reader& reader) noexcept : reader_(reader), text_(reader.text()) {}

    bool read() noexcept {
        size_t at = 0;
        // Set by a <joint> tag and read by the <limit> inside it, so it has to live across tags.
        bool continuous = false;
        while (true) {
            const size_t lt = text_.find('<', at);
            if (lt == npos) {
                break;
            }
            const size_t line = line_at(lt);
            const string_view rest = slice(text_, lt);
            bool ended = true;
            // The order matters: "<!--" and "<![CDATA[" also begin with "<!", and the general case
            // would end them at the first '>', which may lie inside them.
            if (begins_with(rest, "<!--")) {
                // The search starts past the opener, so its own dashes cannot serve as the end:
                // "<!-->" does not close itself.
                ended = skip_to(lt + 4, "-->", at);
            } else if (begins_with(rest, "<![CDATA[")) {
                ended = skip_to(lt + 9, "]]>", at);
            } else if (begins_with(rest, "<?")) {
                ended = skip_to(lt + 2, "?>", at);
            } else if (begins_with(rest, "<!")) {
                ended = skip_to(lt + 2, ">", at);
            } else {
                at = lt + 1;
                const size_t scratch = reader_.kept_size();
                const bool taken = tag(at, line, continuous);
                // Attribute values are scratch and go after each tag, while the joint names that
                // entries refer to must stay. If a tag's values fill bytes 0 to 11 and its name is
                // copied to 11 to 14, scratch_end_ is 14 and the arena is cut there. Other tags
                // fall back to where they began.
                reader_.forget_after(scratch_end_ > scratch ? scratch_end_ : scratch);
                if (!taken) {
                    return false;
                }
                continue;
            }
            if (!ended) {
                return reader_.refuse(line, "a comment or declaration that does not end",
                                      malformed);
            }
        }
        // No single line is at fault for a missing end tag, so the refusal carries none and names
        // the innermost element still open.
        if (!open_.empty()) {
            return reader_.refuse(0, "<", open_.back(), "> is not closed", malformed);
        }
        return true;
    }

  private:
    // The line of byte `at`, counted on from the last one asked for.
    size_t line_at(size_t at) noexcept {
        for (; counted_ < at && counted_ < text_.size(); ++counted_) {
            line_ += text_[counted_] == '\n' ? 1 : 0;
        }
        return line_;
    }

    bool skip_to(size_t from, string_view end, size_t& at) const noexcept {
        const size_t found = text_.find(end, from);
        if (found == npos) {
            return false;
        }
        at = found + end.size();
        return true;
    }

    // The kept value of the attribute `key`; `given` false where the tag has none.
    Piece attribute_piece(string_view key, bool& given) const noexcept {
        for (size_t i = 0; i < attributes_.size(); ++i) {
            if (attributes_[i].key == key) {
                given = true;
                return attributes_[i].value;
            }
        }
        given = false;
        return {};
    }
    // The view points into the arena and goes stale with the next kept byte, so callers fetch it
    // again after keeping something.
    string_view attribute(string_view key, bool& given) const noexcept {
        return reader_.kept(attribute_piece(key, given));
    }

    // An attribute value kept with the five entities XML predefines replaced; false for another.
    bool keep_unescaped(string_view value, Piece& piece, bool& failed) noexcept {
        piece.offset = reader_.kept_size();
        piece.length = 0;
        constexpr string_view names[] = {"amp", "lt", "gt", "quot", "apos"};
        constexpr char characters[] = {'&', '<', '>', '"', '\''};
        for (size_t i = 0; i < value.size(); ++i) {
            char c = value[i];
            if (c == '&') {
                const size_t semicolon = value.find(';', i);
                if (semicolon == npos) {
                    return false;
                }
                const string_view entity = slice(value, i + 1, semicolon - i - 1);
                size_t k = 0;
                while (k < 5 && names[k] != entity) {
                    ++k;
                }
                if (k == 5) {
                    return false;
                }
                c = characters[k];
                // Moves to the semicolon, and the loop's own step then goes past it.
                i = semicolon;
            }
            if (!reader_.keep_byte(c)) {
                failed = true;
                return false;
            }
            ++piece.length;
        }
        return true;
    }

    // A tag from just after its '<' up to and including its '>' into name_, attributes_ and the
    // flags; false where it is no tag this reader reads (`failed`: the heap ran out).
    bool read_tag(size_t& at, bool& failed) noexcept {
        closes_ = false;
        self_closed_ = false;
        attributes_.truncate(0);
        if (at < text_.size() && text_[at] == '/') {
            closes_ = true;
            ++at;
        }
        const size_t name_start = at;
        while (at < text_.size() && !is_blank(text_[at]) && text_[at] != '/' && text_[at] != '>') {
            ++at;
        }
        // A view into the text, not the arena, which is why it can stay on the stack of open
        // elements after the tag's scratch is dropped.
        name_ = slice(text_, name_start, at - name_start);
        if (name_.empty()) {
            return false;
        }
        while (true) {
            while (at < text_.size() && is_blank(text_[at])) {
                ++at;
            }
            if (at >= text_.size()) {
                return false;
            }
            if (text_[at] == '>') {
                ++at;
                return true;
            }
            if (text_[at] == '/' && !closes_) {
                if (at + 1 < text_.size() && text_[at + 1] == '>') {
                    at += 2;
                    self_closed_ = true;
                    return true;
                }
                return false;
            }
            // A closing tag may have blanks after its name but no attributes, so anything other
            // than '>' is a fault.
            if (closes_) {
                return false;
            }
            const size_t key_start = at;
            while (at < text_.size() && !is_blank(text_[at]) && text_[at] != '=' &&
                   text_[at] != '>' && text_[at] != '/') {
                ++at;
            }
            Attribute attribute{slice(text_, key_start, at - key_start), {}};
            while (at < text_.size() && is_blank(text_[at])) {
                ++at;
            }
            if (attribute.key.empty() || at >= text_.size() || text_[at] != '=') {
                return false;
            }
            ++at;
            while (at < text_.size() && is_blank(text_[at])) {
                ++at;
            }
            if (at >= text_.size() || (text_[at] != '"' && text_[at] != '\'')) {
                return false;
            }
            // Looks for the same kind of quote that opened the value, so the other kind, and a '>'
            // or '/', may stand inside it.
            const size_t close = text_.find(text_[at], at + 1);
            if (close == npos) {
                return false;
            }
            if (!keep_unescaped(slice(text_, at + 1, close - at - 1), attribute.value, failed)) {
                return false;
            }
            if (!attributes_.push(attribute)) {
                failed = true;
                return false;
            }
            at = close + 1;
        }
    }

    // One tag, read and taken in.
    bool tag(size_t& at, size_t line, bool& continuous) noexcept {
        bool failed = false;
        if (!read_tag(at, failed)) {
            // A false from read_tag() has two causes, and `failed` decides which is reported: the
            // heap, or the form of the tag.
            return failed ? reader_.no_memory()
                          : reader_.refuse(line, "a tag this reader cannot read", malformed);
        }
        if (closes_) {
            if (open_.empty() || open_.back() != name_) {
                return open_.empty()
                           ? reader_.refuse(line, "</", name_, "> closes nothing", malformed)
                           : reader_.refuse(line, "</", name_, "> closes <", open_.back(), ">",
                                            malformed);
            }
            open_.pop();
            return true;
        }
        if (open_.empty() && name_ != "robot") {
            return reader_.refuse(line, "the root element is <", name_, ">, not a URDF's <robot>");
        }
        // The root is known to be <robot>, so a depth of 1 means its direct child. A <joint>
        // inside a <transmission>, which refers to a joint by name, is deeper and passed over.
        if (name_ == "joint" && open_.size() == 1 && !joint(line, continuous)) {
            return false;
        }
        if (name_ == "limit" && open_.size() == 2 && open_.back() == "joint" &&
            !limit(line, continuous)) {
            return false;
        }
        // A self-closed tag has no end tag to match and is not pushed.
        return self_closed_ || open_.push(name_) || reader_.no_memory();
    }

    bool joint(size_t line, bool& continuous) noexcept {
        bool given = false;
        const string_view name = attribute("name", given);
        // Covers a missing attribute and an empty one alike, since a missing one reads as empty.
        if (name.empty()) {
            return reader_.refuse(line, "a <joint> without a name");
        }
        if (reader_.find(name) != nullptr) {
            return reader_.refuse(line, "joint '", name, "' given twice");
        }
        // The name is kept: the scratch of this tag ends after it.
        Entry entry;
        if (!reader_.keep_again(attribute_piece("name", given), entry.name) ||
            !reader_.entries().push(entry)) {
            return reader_.no_memory();
        }
        scratch_end_ = reader_.kept_size();
        // Fetched after keep_again(), which may have moved the arena. `name` above must not be
        // used from here on for the same reason.
        continuous = attribute("type", given) == "continuous";
        return true;
    }

    // Fills in the entry of the joint just opened. Text that is no number is refused, but a number
    // that gives no usable limit merely leaves that limit unset.
    bool limit(size_t line, bool continuous) noexcept {
        constexpr string_view keys[] = {"velocity", "lower", "upper"};
        double values[3] = {0.0, 0.0, 0.0};
        bool given[3] = {false, false, false};
        for (size_t k = 0; k < 3; ++k) {
            const string_view text = attribute(keys[k], given[k]);
            if (given[k] && !read_number(trim_blanks(text), values[k])) {
                return reader_.refuse(line, keys[k], "=\"", text, "\" is not a finite number");
            }
        }
        // A <limit> is taken directly under a <joint> that joint() has pushed, and joints are not
        // read inside joints, so the last entry is the right one.
        Entry& entry = reader_.entries().back();
        // A velocity of zero or less counts as not given here, while the YAML reader refuses such
        // a maximum.
        if (given[0] && values[0] > 0.0) {
            entry.velocity = values[0];
            entry.present |= VELTRANE_JOINT_LIMIT_VELOCITY;
        }
        // Needs both ends in rising order. lower="-2.9" upper="2.9" gives a range, and lower="0"
        // upper="0" gives none and keeps the infinities.
        if (!continuous && given[1] && given[2] && values[1] < values[2]) {
            entry.lowest = values[1];
            entry.highest = values[2];
            entry.present |= VELTRANE_JOINT_LIMIT_POSITION;
        }
        return true;
    }

    Reader& reader_;
    string_view text_;
    Grown<string_view> open_;  // the names of the open elements, outermost first
    Grown<Attribute> attributes_;
    string_view name_;
    bool closes_ = false;       // </name>
    bool self_closed_ = false;  // <name .../>
    size_t scratch_end_ = 0;    // the kept bytes past which a tag's scratch may go
    size_t counted_ = 0;
    size_t line_ = 1;
};

// ---- Reading and matching -------------------------------------------------------------------

// The first line with bytes that are not UTF-8, or 0.
size_t first_line_not_utf8(string_view text) noexcept {
    size_t line = 1;
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_length(text, at);
        if (length == 0) {
            return line;
        }
        line += text[at] == '\n' ? 1 : 0;
        at += length;
    }
    return 0;
}

bool read_file(Reader& reader, int32_t& kind) noexcept {
    // Done before any reading: in valid UTF-8 a search for an ASCII character cannot hit the
    // middle of a longer sequence, and both readers search that way.
    const size_t bad = first_line_not_utf8(reader.text());
    if (bad != 0) {
        return reader.refuse(bad, "not UTF-8 text");
    }
    const string_view text = reader.text();
    // A limits file in YAML cannot start with '<', so the first character that is not blank
    // decides. An empty text goes to the YAML reader, which refuses it for want of a joint_limits
    // block.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != npos && text[first] == '<') {
        kind = VELTRANE_LIMITS_FILE_URDF;
        return UrdfReader(reader).read();
    }
    kind = VELTRANE_LIMITS_FILE_MOVEIT;
    return YamlReader(reader).read();
}

// The entries of the names asked for, in their order; a joint the file does not name is refused,
// saying which joints it has.
bool match(Reader& reader, const char* const* joint_names, size_t joint_count,
           VeltraneJointLimits* limits) noexcept {
    // Records are written in the caller's order, whatever the file's, and joints of the file that
    // were not asked for are left out without complaint. Records before a missing name are already
    // filled by then, so `limits` has to be a buffer that can be thrown away.
    for (size_t j = 0; j < joint_count; ++j) {
        const string_view name(joint_names[j]);
        const Entry* entry = reader.find(name);
        if (entry == nullptr) {
            reader.refuse(0, "no joint '", name, "' (the file names ");
            const Grown<Entry>& entries = reader.entries();
            if (entries.empty()) {
                reader.extend("no joints");
            }
            for (size_t i = 0; i < entries.size(); ++i) {
                reader.extend(i == 0 ? "" : ", ");
                reader.extend(reader.name_of(entries[i]));
            }
            reader.extend(")");
            return false;
        }
        limits[j] = VeltraneJointLimits{entry->velocity,
                                        entry->acceleration,
                                        entry->jerk,
                                        entry->lowest,
                                        entry->highest,
                                        entry->present,
                                        0};
    }
    return true;
}

}  // namespace

// Writes to `limits` and `file_kind` on success alone. A refused file returns FILE_REFUSED with
// the reason stored as the call's message, and faulty arguments are rejected before the text is
// looked at.
extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_read_limits(
    const char* text, size_t text_length, const char* file_name, const char* const* joint_names,
    int32_t joint_count, VeltraneJointLimits* limits, int32_t* file_kind) {
    core::clear_message();
    // A null text is allowed when its length is 0 and then reads as an empty file. `file_kind` is
    // optional and is not checked here.
    if (file_name == nullptr || joint_names == nullptr || limits == nullptr ||
        (text == nullptr && text_length != 0)) {
        return core::reject_argument(core::messages::NullLimitsFileArguments);
    }
    if (joint_count <= 0) {
        return core::reject_argument(core::messages::LimitsFileJointCount);
    }
    for (int32_t j = 0; j < joint_count; ++j) {
        if (joint_names[j] == nullptr) {
            return core::reject_argument(core::messages::NullLimitsFileArguments);
        }
    }
    string_view bytes(text == nullptr ? "" : text, text_length);
    constexpr string_view bom = "\xEF\xBB\xBF";
    // Some editors put this mark before the text. Left in place, it would hide a URDF's '<' from
    // read_file() and become part of the first YAML key.
    if (begins_with(bytes, bom)) {
        bytes.remove_prefix(bom.size());
    }
    Reader reader(bytes, file_name);
    int32_t kind = VELTRANE_LIMITS_FILE_MOVEIT;
    const bool read = read_file(reader, kind);
    // Results are gathered here first, so that a name missing halfway through the list leaves the
    // caller's array untouched.
    Grown<VeltraneJointLimits> chosen;
    bool matched = false;
    if (read) {
        for (int32_t j = 0; j < joint_count; ++j) {
            // Gives match() its joint_count records to write by index. As joint_count is at least
            // 1, element 0 exists once the loop has run without failure.
            if (!chosen.push(VeltraneJointLimits{})) {
                reader.no_memory();
                break;
            }
        }
        matched = !reader.out_of_memory() &&
                  match(reader, joint_names, static_cast<size_t>(joint_count), &chosen[0]);
    }
    // Tested before the refusal, because running out of memory also leaves `matched` false and may
    // have cut the message short.
    if (reader.out_of_memory()) {
        return core::report_error(core::out_of_memory());
    }
    if (!matched) {
        const string_view message = reader.message();
        if (!core::store_message(message.data(), message.size())) {
            return VELTRANE_TRAJECTORY_STATUS_NUMERICAL_FAILURE;
        }
        return VELTRANE_TRAJECTORY_STATUS_FILE_REFUSED;
    }
    std::memcpy(limits, chosen.data(), static_cast<size_t>(joint_count) * sizeof *limits);
    if (file_kind != nullptr) {
        *file_kind = kind;
    }
    return VELTRANE_TRAJECTORY_STATUS_OK;
}
