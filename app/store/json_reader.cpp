/*
 * Parses JSON by recursive descent in one pass over the bytes and builds the values directly. Text
 * that is valid UTF-8 goes to the Reader; at the first thing it does not take, it throws
 * NotHandled, and the whole text is parsed again from the start by parseJson. The Reader may
 * therefore give up anywhere, but must not accept a text, or build a value, that the general
 * parser would treat differently. Its methods share one position, and each that succeeds leaves it
 * just behind what it consumed.
 */
#include "store/json_reader.h"

#include <QByteArrayView>

#include <charconv>
#include <cstdint>

namespace plenk {

namespace {

// Thrown when the fast path does not handle the text; Json::parse then decides.
struct NotHandled {};

// Holds bare pointers into the caller's text, which must outlive it. The position only moves
// forward, so one Reader serves one document.
class Reader {
public:
    Reader(const char *begin, const char *end) : m_at(begin), m_end(end) {}

    Json document() {
        Json value = readValue(0);
        skipSpace();
        // Anything but white space after the value, as in "1 2", is not one document.
        if (m_at != m_end)
            throw NotHandled{};
        return value;
    }

private:
    // Bounds the recursion. The outermost array or object has depth 1, so the 129th nested level
    // is the first to be handed over.
    static constexpr int kMaxDepth = 128;

    void skipSpace() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    // Skips white space and guarantees a character to read, so callers may dereference or step
    // over m_at right after it without checking the end.
    char peek() {
        skipSpace();
        if (m_at == m_end)
            throw NotHandled{};
        return *m_at;
    }

    void expectWord(std::string_view word) {
        // The length is compared first so that the view built from m_at cannot reach beyond the
        // end.
        if (static_cast<size_t>(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word)
            throw NotHandled{};
        // What follows the word is not checked here: in "truex" the "x" fails where the caller
        // expects a comma, a closing bracket or the end.
        m_at += word.size();
    }

    Json readValue(int depth) {
        switch (peek()) {
        case '{':
            return readObject(depth + 1);
        case '[':
            return readArray(depth + 1);
        case '"':
            return Json(readString());
        case 't':
            expectWord("true");
            return Json(true);
        case 'f':
            expectWord("false");
            return Json(false);
        case 'n':
            expectWord("null");
            return Json(nullptr);
        default:
            // Characters that start no value also land here, and readNumber refuses them because
            // it finds no digit.
            return readNumber();
        }
    }

    Json readObject(int depth) {
        if (depth > kMaxDepth)
            throw NotHandled{};
        ++m_at; // {
        Json object = Json::object();
        auto &members = object.get_ref<Json::object_t &>();
        members.reserve(16);
        // The empty object is settled before the loop, which insists on a key. After a comma a key
        // is required again, so {"a":1,} is not handled.
        if (peek() == '}') {
            ++m_at;
            return object;
        }
        while (true) {
            if (peek() != '"')
                throw NotHandled{};
            std::string key = readString();
            if (peek() != ':')
                throw NotHandled{};
            ++m_at;
            // A repeated key keeps its first place and takes the last value, as Json::parse does.
            members[std::move(key)] = readValue(depth);
            const char next = peek();
            ++m_at;
            if (next == '}')
                return object;
            if (next != ',')
                throw NotHandled{};
        }
    }

    Json readArray(int depth) {
        if (depth > kMaxDepth)
            throw NotHandled{};
        ++m_at; // [
        Json array = Json::array();
        auto &elements = array.get_ref<Json::array_t &>();
        if (peek() == ']') {
            ++m_at;
            return array;
        }
        while (true) {
            // In "[1,]" the "]" after the comma arrives here as a value and is refused as a number
            // without digits.
            elements.push_back(readValue(depth));
            const char next = peek();
            ++m_at;
            if (next == ']')
                return array;
            if (next != ',')
                throw NotHandled{};
        }
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw NotHandled{};
    }

    unsigned readHex4() {
        if (m_end - m_at < 4)
            throw NotHandled{};
        unsigned value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 4) | static_cast<unsigned>(hexDigit(*m_at++));
        return value;
    }

    // Writes one code point as one to four bytes: 0xE9 takes the second branch and becomes C3 A9.
    // Callers have already joined or refused surrogates.
    static void appendUtf8(std::string &out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // The text is valid UTF-8 (readJson checks); control characters and lone surrogates are
    // left to Json::parse, which refuses them.
    std::string readString() {
        ++m_at; // "
        const char *start = m_at;
        // Runs over plain bytes without copying, so a text without escapes is taken in a single
        // copy below.
        while (m_at != m_end && *m_at != '"' && *m_at != '\\' && static_cast<unsigned char>(*m_at) >= 0x20)
            ++m_at;
        if (m_at == m_end || static_cast<unsigned char>(*m_at) < 0x20)
            throw NotHandled{};
        std::string out(start, m_at);
        // On each pass m_at is inside the text and not on a control character; the checks before
        // the loop and at the end of its body keep this true.
        while (*m_at != '"') {
            if (*m_at == '\\') {
                if (++m_at == m_end)
                    throw NotHandled{};
                switch (*m_at++) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    unsigned code = readHex4();
                    // A low surrogate may only come second in a pair, so one found first is alone.
                    if (code >= 0xDC00 && code <= 0xDFFF)
                        throw NotHandled{};
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                            throw NotHandled{};
                        m_at += 2;
                        const unsigned low = readHex4();
                        if (low < 0xDC00 || low > 0xDFFF)
                            throw NotHandled{};
                        // Each half gives ten bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200 =
                        // 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    throw NotHandled{};
                }
            } else {
                out.push_back(*m_at++);
            }
            // Needed before the loop reads *m_at again, since an escape or a copied byte may have
            // been the last of the text.
            if (m_at == m_end || static_cast<unsigned char>(*m_at) < 0x20)
                throw NotHandled{};
        }
        ++m_at; // "
        return out;
    }

    // Integers only: -?(0|[1-9][0-9]*). Positive ones are unsigned, negative ones signed, as
    // Json::parse makes them.
    Json readNumber() {
        const char *start = m_at;
        const bool negative = *m_at == '-';
        if (negative)
            ++m_at;
        const char *digits = m_at;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        // Refuses a missing digit, as in "-", and a leading zero, as in "01".
        if (m_at == digits || (*digits == '0' && m_at - digits > 1))
            throw NotHandled{};
        // Stopping at the integer part would lose the rest of the number, so one fraction sends
        // the whole text to the general parser.
        if (m_at != m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E'))
            throw NotHandled{};
        if (negative) {
            std::int64_t value = 0;
            // Reads from start because from_chars takes the minus sign itself; a value below the
            // 64-bit range comes back as an error and not wrapped.
            const auto [end, error] = std::from_chars(start, m_at, value);
            if (error != std::errc() || end != m_at)
                throw NotHandled{};
            return Json(value);
        }
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(start, m_at, value);
        if (error != std::errc() || end != m_at)
            throw NotHandled{};
        return Json(value);
    }

    const char *m_at;
    const char *m_end;
};

} // namespace

Json readJson(std::string_view text) {
    // The fast path takes the bytes of texts as they stand; malformed UTF-8 is Json::parse's to refuse.
    if (!QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8())
        return parseJson(text);
    try {
        // NotHandled does not leave this function; the values built up to that point are
        // discarded. Other exceptions, such as a failed allocation, pass through.
        return Reader(text.data(), text.data() + text.size()).document();
    } catch (const NotHandled &) {
        return parseJson(text);
    }
}

} // namespace plenk
