/*
 * Decides whether property-list bytes may be handed to the library, without building a tree from
 * them. The binary screen reads the trailer, then walks the object graph depth first from the root
 * with a stack of its own. Each finished object keeps its height and expanded size, so a shared
 * object is walked once but counted again wherever it is referred to. The XML screen runs libxml2
 * over the text with callbacks that count nesting and stop at entity declarations. In both, a
 * returned string is the reason for refusal and nullopt means the bytes passed.
 */
#include "PropertyListScreen.h"

#include "../xml/XmlSupport.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pf::plist::internal {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;
// A real file's objects expand to about one node per reference, which takes
// at least a byte; shared containers may multiply that a little, a graph
// built to explode in memory (each level referring twice to the one below)
// far more.
constexpr std::uint64_t kExpansionPerByte = 4;
// A flat extra so that small files may share objects freely: 100 bytes may expand to 100 * 4 +
// 4096 = 4496 nodes.
constexpr std::uint64_t kExpansionAllowance = 4096;

// The values are the high four bits of an object's marker byte; decode refuses a type that is not
// listed.
enum ObjectType : std::uint8_t {
    kSimple = 0x0,
    kInteger = 0x1,
    kReal = 0x2,
    kDate = 0x3,
    kData = 0x4,
    kAsciiString = 0x5,
    kUtf16String = 0x6,
    kUtf8String = 0x7,
    kUid = 0x8,
    kArray = 0xA,
    kOrderedSet = 0xB,
    kSet = 0xC,
    kDictionary = 0xD,
};

bool isContainer(std::uint8_t type)
{
    return type == kArray || type == kOrderedSet || type == kSet || type == kDictionary;
}

bool isString(std::uint8_t type)
{
    return type == kAsciiString || type == kUtf16String || type == kUtf8String;
}

// One object's marker, decoded: its type, its element count (or byte count)
// and where its payload starts.
struct Object
{
    std::uint8_t type = 0;
    std::uint64_t length = 0;
    std::size_t payload = 0;
    // The number of object references in the payload: the element count for arrays and sets, twice
    // the pair count for dictionaries, 0 for the rest.
    std::uint64_t references = 0;
};

// Borrows the bytes, which must outlive it. run calls readTrailer first, and the other methods
// rely on the sizes, count and table offset checked there.
class BinaryScreen
{
public:
    explicit BinaryScreen(std::string_view bytes)
        : m_bytes(reinterpret_cast<const unsigned char *>(bytes.data())), m_size(bytes.size())
    { }

    std::optional<std::string> run(std::size_t maxNodeDepth);

private:
    // A container on the current path. Its next field is the reference to follow when the walk
    // comes back to it; height and expanded start at 1 for the container itself and grow as its
    // children finish.
    struct Frame
    {
        std::uint64_t index;
        Object object;
        std::uint64_t next = 0;
        std::uint32_t height = 1;
        std::uint64_t expanded = 1;
    };

    // Reads big-endian and checks no bounds: callers make sure that the whole width lies inside
    // the bytes. More than 8 bytes would push the first ones out of the value.
    std::uint64_t readNumber(std::size_t offset, std::size_t width) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = (value << 8) | m_bytes[offset + i];
        return value;
    }

    std::optional<std::string> readTrailer();
    std::optional<std::string> decode(std::uint64_t index, Object *object) const;
    // Valid only for i below object.references, on an object that decode accepted: decode has made
    // sure that those references lie inside the file.
    std::uint64_t reference(const Object &object, std::uint64_t i) const
    {
        return readNumber(object.payload + i * m_refSize, m_refSize);
    }
    std::optional<std::string> checkKey(std::uint64_t index);

    const unsigned char *m_bytes;
    std::size_t m_size;
    std::size_t m_offsetSize = 0;
    std::size_t m_refSize = 0;
    std::uint64_t m_count = 0;
    std::uint64_t m_root = 0;
    std::size_t m_tableOffset = 0;
    std::size_t m_objectsEnd = 0;
    std::vector<std::uint8_t> m_keyChecked;
};

std::optional<std::string> BinaryScreen::readTrailer()
{
    // Header, one object byte and trailer make 41 bytes at least. This has to come first, since
    // the subtraction below would wrap for fewer than 32.
    if (m_size < kHeaderSize + 1 + kTrailerSize)
        return "The binary property list is too short.";
    const std::size_t trailer = m_size - kTrailerSize;
    m_objectsEnd = trailer;
    m_offsetSize = m_bytes[trailer + 6];
    m_refSize = m_bytes[trailer + 7];
    m_count = readNumber(trailer + 8, 8);
    m_root = readNumber(trailer + 16, 8);
    const std::uint64_t tableOffset = readNumber(trailer + 24, 8);
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
        return "The binary property list has invalid offset or reference sizes.";
    if (m_count == 0 || m_root >= m_count)
        return "The binary property list has no root object.";
    // Dividing the room avoids a product that could overflow: with the table at 20, the trailer at
    // 28 and 2-byte offsets, at most 4 objects fit. It also bounds m_count by the file size before
    // run allocates its per-object vectors.
    if (tableOffset < kHeaderSize || tableOffset >= trailer
        || m_count > (trailer - tableOffset) / m_offsetSize)
        return "The offset table of the binary property list lies outside the file.";
    m_tableOffset = static_cast<std::size_t>(tableOffset);
    return std::nullopt;
}

// The index must be below m_count. The marker's high half is the type and its low half a count or
// size: 0xD3 is a dictionary of 3 pairs, so 6 references.
std::optional<std::string> BinaryScreen::decode(std::uint64_t index, Object *object) const
{
    const std::uint64_t offset = readNumber(m_tableOffset + index * m_offsetSize, m_offsetSize);
    if (offset < kHeaderSize || offset >= m_objectsEnd)
        return "An object of the binary property list lies outside the file.";
    std::size_t position = static_cast<std::size_t>(offset);
    const std::uint8_t marker = m_bytes[position++];
    object->type = marker >> 4;
    const std::uint8_t info = marker & 0x0F;

    object->length = info;
    const bool counted
        = object->type == kData || isString(object->type) || isContainer(object->type);
    // A low half of 15 means that the count stands outside the marker. The bytes 5F 10 14 start an
    // ASCII string whose count takes one byte, 0x14, so 20 characters.
    if (counted && info == 0x0F) {
        // The count follows as an integer object of 1, 2, 4 or 8 bytes.
        if (position >= m_objectsEnd)
            return "A count in the binary property list is cut short.";
        const std::uint8_t countMarker = m_bytes[position++];
        const std::size_t width = std::size_t(1) << (countMarker & 0x0F);
        if ((countMarker >> 4) != kInteger || width > 8 || width > m_objectsEnd - position)
            return "A count in the binary property list is damaged.";
        object->length = readNumber(position, width);
        position += width;
    }
    object->payload = position;
    const std::uint64_t room = m_objectsEnd - position;

    std::uint64_t unit = 1;
    std::uint64_t units = 0;
    switch (object->type) {
    case kSimple:
        break;
    case kInteger:
        if (info > 4)
            return "An integer in the binary property list has an invalid size.";
        units = std::uint64_t(1) << info;
        break;
    case kReal:
        if (info > 3)
            return "A real number in the binary property list has an invalid size.";
        units = std::uint64_t(1) << info;
        break;
    case kDate:
        units = 8;
        break;
    case kData:
    case kAsciiString:
    case kUtf8String:
        units = object->length;
        break;
    case kUtf16String:
        unit = 2;
        units = object->length;
        break;
    case kUid:
        units = std::uint64_t(info) + 1;
        break;
    case kArray:
    case kOrderedSet:
    case kSet:
        unit = m_refSize;
        units = object->length;
        object->references = object->length;
        break;
    case kDictionary:
        unit = m_refSize;
        // Doubling must not wrap: 2^63 pairs would become 0 references and pass the size check
        // below.
        if (object->length > UINT64_MAX / 2)
            return "A dictionary in the binary property list is too large.";
        units = object->length * 2;
        object->references = units;
        break;
    default:
        return "The binary property list holds an object of unknown type.";
    }
    // Division avoids an overflow in units * unit. With 2-byte references and 11 bytes left, a
    // dictionary of 3 pairs needs 6 units but 11 / 2 gives 5, so it is refused. The unit cannot be
    // 0, because readTrailer demands a reference size of at least 1.
    if (units > room / unit)
        return "An object of the binary property list runs past the end of the file.";
    return std::nullopt;
}

// A key that passed is remembered, so one shared by many dictionaries is scanned once. The caller
// must have checked the index against m_count.
std::optional<std::string> BinaryScreen::checkKey(std::uint64_t index)
{
    if (m_keyChecked[index])
        return std::nullopt;
    Object key;
    if (auto failure = decode(index, &key))
        return failure;
    if (!isString(key.type))
        return "A dictionary key in the binary property list is not a string.";
    const unsigned char *begin = m_bytes + key.payload;
    if (key.type == kUtf16String) {
        // A single zero byte is normal here, as the letter A is 00 41; only a unit with both bytes
        // zero is a NUL.
        for (std::uint64_t i = 0; i < key.length; ++i) {
            if (begin[2 * i] == 0 && begin[2 * i + 1] == 0)
                return "A dictionary key in the binary property list holds a NUL character.";
        }
    } else if (std::memchr(begin, 0, key.length)) {
        return "A dictionary key in the binary property list holds a NUL character.";
    }
    m_keyChecked[index] = 1;
    return std::nullopt;
}

std::optional<std::string> BinaryScreen::run(std::size_t maxNodeDepth)
{
    if (auto failure = readTrailer())
        return failure;
    // OnPath marks containers now on the stack; Done marks objects whose height and expanded
    // entries are final.
    enum : std::uint8_t { Unseen, OnPath, Done };
    std::vector<std::uint8_t> state(m_count, Unseen);
    std::vector<std::uint32_t> height(m_count, 0);
    std::vector<std::uint64_t> expanded(m_count, 0);
    m_keyChecked.assign(m_count, 0);
    const std::uint64_t expansionLimit = m_size * kExpansionPerByte + kExpansionAllowance;
    const char *tooDeep = "The binary property list nests too many arrays or dictionaries.";
    const char *tooLarge = "The objects of the binary property list expand far beyond its size.";

    Object rootObject;
    if (auto failure = decode(m_root, &rootObject))
        return failure;
    // A scalar root refers to nothing, so there is no cycle or expansion to look for, and decode
    // has checked its bounds.
    if (!isContainer(rootObject.type))
        return std::nullopt;
    std::vector<Frame> stack;
    stack.push_back({m_root, rootObject});
    state[m_root] = OnPath;

    // Adds a finished child (its height and tree size) to the frame on top.
    auto adopt = [&](std::uint32_t childHeight, std::uint64_t childSize) -> const char * {
        Frame &parent = stack.back();
        // The stack size is the number of nodes from the root down to the parent. A shared child
        // may have been measured nearer the root, so the sum is tested at each place: with a limit
        // of 513, a height of 511 fits below 2 nodes but not below 3.
        if (stack.size() + childHeight > maxNodeDepth)
            return tooDeep;
        parent.height = std::max(parent.height, childHeight + 1);
        // A shared child counts in full each time. Where each array refers twice to the next, the
        // sizes run 1, 3, 7, 15 and soon pass the limit. Both numbers were within the limit
        // before, so the sum cannot wrap.
        parent.expanded += childSize;
        if (childSize > expansionLimit || parent.expanded > expansionLimit)
            return tooLarge;
        return nullptr;
    };

    while (!stack.empty()) {
        Frame &frame = stack.back();
        // With its references used up, the container's figures are final; an empty one gets here
        // at once with height 1 and size 1. The frame is copied because pop_back destroys it.
        if (frame.next == frame.object.references) {
            const Frame done = frame;
            stack.pop_back();
            state[done.index] = Done;
            height[done.index] = done.height;
            expanded[done.index] = done.expanded;
            if (!stack.empty()) {
                if (const char *failure = adopt(done.height, done.expanded))
                    return failure;
            }
            continue;
        }
        // A dictionary stores its key references first, then its values: with 3 pairs, 0 to 2 are
        // keys and 3 to 5 are values.
        const bool isKey = frame.object.type == kDictionary && frame.next < frame.object.length;
        // The position moves on before a child is pushed, so the walk resumes with the following
        // reference once that child is finished.
        const std::uint64_t child = reference(frame.object, frame.next++);
        if (child >= m_count)
            return "A reference in the binary property list points past its objects.";
        if (isKey) {
            if (auto failure = checkKey(child))
                return failure;
        }
        // A child still on the path is the container itself or one of its ancestors, and copying
        // such a graph into a tree would never end.
        if (state[child] == OnPath)
            return "The objects of the binary property list refer to themselves.";
        if (state[child] == Done) {
            if (const char *failure = adopt(height[child], expanded[child]))
                return failure;
            continue;
        }
        Object object;
        if (auto failure = decode(child, &object))
            return failure;
        if (isContainer(object.type)) {
            // Tested before the push, which keeps the stack itself within the limit instead of
            // finding the excess only on the way back up.
            if (stack.size() + 1 > maxNodeDepth)
                return tooDeep;
            state[child] = OnPath;
            // This may move the frames in memory, so the frame reference must not be used
            // afterwards.
            stack.push_back({child, object});
            continue;
        }
        // A scalar is a single node of height 1. Marking it Done saves decoding it again at its
        // next reference.
        state[child] = Done;
        height[child] = 1;
        expanded[child] = 1;
        if (const char *failure = adopt(1, 1))
            return failure;
    }
    return std::nullopt;
}

// Counts element depth while libxml2 checks that the text is well-formed;
// no tree is built.
struct XmlScreenState
{
    std::size_t depth = 0;
    std::size_t maxDepth = 0;
    // Points to a string literal, so there is nothing to free; null means that no callback has
    // objected.
    const char *failure = nullptr;
};

// screenXml stores the address of its local state in the parser context, which is how the
// callbacks reach it.
XmlScreenState *screenState(void *context)
{
    return static_cast<XmlScreenState *>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// Keeps the first reason, so a callback that still arrives later cannot replace it.
void stopWith(void *context, const char *failure)
{
    XmlScreenState *state = screenState(context);
    if (!state->failure)
        state->failure = failure;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void startElement(void *context, const xmlChar *, const xmlChar *, const xmlChar *, int,
                  const xmlChar **, int, int, const xmlChar **)
{
    XmlScreenState *state = screenState(context);
    // The bound is inclusive: with maxDepth 514, the 514th nested element passes and the 515th
    // stops the parser.
    if (++state->depth > state->maxDepth)
        stopWith(context, "The property list nests too many arrays or dictionaries.");
}

void endElement(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
{
    --screenState(context)->depth;
}

// Entities could make a small file expand enormously; property lists use
// none beyond the predefined ones.
void entityDeclaration(void *context, const xmlChar *, int, const xmlChar *, const xmlChar *,
                       xmlChar *)
{
    stopWith(context, "The property list declares entities.");
}

// Swallows libxml2's error reports; screenXml takes its verdict from the context's wellFormed
// flag.
void ignoreError(void *, xmlErrorPtr)
{ }

// Control characters and U+FFFE/U+FFFF are no XML characters, yet the
// library writes them into strings as they are and reads them back. They
// never form markup, so for the check they become spaces.
std::string withoutNonXmlCharacters(std::string_view bytes)
{
    // Each replaced byte becomes one space, so the length stays the same. Only the check sees this
    // copy; the caller's bytes are not changed.
    std::string copy(bytes);
    for (std::size_t i = 0; i < copy.size(); ++i) {
        const auto byte = static_cast<unsigned char>(copy[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            copy[i] = ' ';
        } else if (byte == 0xEF && i + 2 < copy.size()
                   && static_cast<unsigned char>(copy[i + 1]) == 0xBF
                   && (static_cast<unsigned char>(copy[i + 2]) & 0xFE) == 0xBE) {
            // EF BF BE and EF BF BF are U+FFFE and U+FFFF; the mask maps both last bytes to BE.
            // Together with the loop's own step, the jump below passes all three bytes.
            copy.replace(i, 3, "   ");
            i += 2;
        }
    }
    return copy;
}

} // namespace

std::optional<std::string> screenBinary(std::string_view bytes, std::size_t maxNodeDepth)
{
    return BinaryScreen(bytes).run(maxNodeDepth);
}

std::optional<std::string> screenXml(std::string_view bytes, std::size_t maxElementDepth)
{
    // Text in another encoding than UTF-8 reads differently to the library.
    if (bytes.find('\0') != std::string_view::npos)
        return "The property list holds NUL bytes or is not UTF-8.";
    // xmlParseChunk takes its length as an int, so a larger size could not be passed in one piece.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return "The property list is too large.";

    xml::ensureInitialized();

    // No callback is set for text, so the content is checked for syntax and then dropped. The
    // magic number makes libxml2 use the namespace-aware element callbacks.
    xmlSAXHandler handler {};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = startElement;
    handler.endElementNs = endElement;
    handler.entityDecl = entityDeclaration;
    handler.serror = ignoreError;
    XmlScreenState state;
    state.maxDepth = maxElementDepth;

    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
    if (!context)
        return "The property list could not be checked.";
    context->_private = &state;
    // Our own depth bound holds; libxml2's lower default would refuse
    // property lists that are nested deeply but legitimately.
    xmlCtxtUseOptions(context,
                      XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const std::string text = withoutNonXmlCharacters(bytes);
    // The final 1 marks the end of the input, so an element still open counts as an error.
    xmlParseChunk(context, text.data(), static_cast<int>(text.size()), 1);
    // This and the encoder test have to come before the context is freed. An encoder is present
    // when libxml2 had to convert the text from another encoding.
    const bool wellFormed = context->wellFormed != 0;
    const bool converted = context->input && context->input->buf && context->input->buf->encoder;
    // An entity declaration makes the parser build a stand-in document of
    // its own, which is the caller's to free.
    if (context->myDoc)
        xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);

    // Tested before wellFormed, so that a parse stopped by a callback reports the callback's own
    // reason and not the general one.
    if (state.failure)
        return std::string(state.failure);
    if (!wellFormed)
        return "The data is neither a binary nor a well-formed XML property list.";
    if (converted)
        return "The property list is not UTF-8.";
    return std::nullopt;
}

} // namespace pf::plist::internal
