/*
 * Checks the Value type with its arrays and dictionaries, the Error descriptions and the string
 * helpers. Many tests run a table of cases in a loop and use SCOPED_TRACE to name the failing row.
 * The Value tests rely on equality that compares the kind as well as the content, and the string
 * tests on exact bytes, with text beyond ASCII written as UTF-8 escapes. The two locale tests
 * change the conditions the helpers run under and are skipped where no suitable locale can be
 * made.
 */
#include <pf/Error.h>
#include <pf/Strings.h>
#include <pf/Value.h>
#include <pf/testing/CommaLocale.h>
#include <pf/testing/TurkishCaseLocale.h>

#include <gtest/gtest.h>

#include <climits>

using namespace pf;

// The bool, the integer and the real each read as the integer 1, yet equality must keep bool apart
// from integer and integer apart from real.
TEST(Value, KeepsNumberKindsApart)
{
    const Value b(true);
    const Value i(1);
    const Value r(1.0);
    EXPECT_TRUE(b.isBool());
    EXPECT_TRUE(i.isInteger());
    EXPECT_TRUE(r.isReal());
    EXPECT_NE(b, i);
    EXPECT_NE(i, r);
    EXPECT_EQ(b.toInteger(), 1);
    EXPECT_EQ(r.toInteger(), 1);
    // Unsigned values past the signed range are not wrapped to negatives.
    const Value big(static_cast<unsigned long long>(ULLONG_MAX));
    // ULLONG_MAX is about 1.8e19 and the largest signed 64-bit value about 9.2e18, so it is held
    // as a real. Comparing with 1e19 also rules out a value clamped to the signed limit.
    EXPECT_TRUE(big.isReal());
    EXPECT_GT(big.toReal(), 1e19);
}

TEST(Value, DictionaryKeepsInsertionOrderAndReplacesInPlace)
{
    Dictionary d {{"zeta", 1}, {"alpha", 2}, {"mid", 3}};
    d.set("alpha", "two");
    // A null can be stored and its key is listed like the others. get() also answers null for a
    // missing key, so it cannot tell the two apart.
    d.set("new", Value());
    EXPECT_EQ(d.keys(), (std::vector<std::string> {"zeta", "alpha", "mid", "new"}));
    EXPECT_EQ(d.get("alpha").toString(), "two");
    EXPECT_TRUE(d.get("missing").isNull());
    EXPECT_TRUE(d.remove("zeta"));
    EXPECT_FALSE(d.remove("zeta"));
    EXPECT_EQ(d.keys().front(), "alpha");
}

TEST(Value, NestedAccessAndCopiesAreIndependent)
{
    Value v = Dictionary {{"list", Array {1, "x", Dictionary {{"k", 2.5}}}}};
    EXPECT_EQ(v["list"][2]["k"].toReal(), 2.5);
    EXPECT_TRUE(v["list"][9].isNull());
    // Looking up a key in a null gives null again, so a chain of lookups needs no check at each
    // step.
    EXPECT_TRUE(v["nope"]["deeper"].isNull());
    Value copy = v;
    copy.dictionaryIf()->set("list", 5);
    EXPECT_TRUE(v["list"].isArray());
    EXPECT_EQ(copy["list"].toInteger(), 5);
    Value moved = std::move(copy);
    // A moved-from Value is defined to be null here, so reading it is intended.
    EXPECT_TRUE(copy.isNull());
    EXPECT_EQ(moved["list"].toInteger(), 5);
}

// Null values hold no storage: every reading of one, and of a value moved
// from, must still answer as null.
TEST(Value, NullAndMovedFromValuesReadAsNull)
{
    Value moved("text");
    const Value taken = std::move(moved);
    Value assignedFrom(Dictionary {{"k", 1}});
    Value target;
    target = std::move(assignedFrom);
    // The rows hold pointers, because storing the values themselves would test copies of them. The
    // null pointer in the second row selects the value built from nullptr.
    const std::vector<std::pair<const char *, const Value *>> rows
        = {{"default", &Value::null()}, {"nullptr", nullptr}, {"moved from", &moved}};
    const Value fromNullptr(nullptr);
    for (const auto &[name, given] : rows) {
        SCOPED_TRACE(name);
        const Value &value = given ? *given : fromNullptr;
        EXPECT_TRUE(value.isNull());
        EXPECT_EQ(value, Value());
        EXPECT_NE(value, Value(0));
        EXPECT_EQ(value.stringIf(), nullptr);
        EXPECT_EQ(value.dictionaryIf(), nullptr);
        // The argument is the answer for a value without a number. An answer of 7 shows that null
        // was not read as 0.
        EXPECT_EQ(value.toInteger(7), 7);
        EXPECT_TRUE(value["key"].isNull());
        EXPECT_EQ(value.size(), 0u);
        const Value copy = value;
        EXPECT_TRUE(copy.isNull());
    }
    EXPECT_EQ(taken.toString(), "text");
    EXPECT_EQ(target["k"].toInteger(), 1);
    Value mutableNull;
    EXPECT_EQ(mutableNull.arrayIf(), nullptr);
    mutableNull = Value(2.5);
    EXPECT_EQ(*mutableNull.realIf(), 2.5);
}

// Small values are held in place and the larger kinds behind a pointer: each
// kind must still name its own type, answer only its own accessor, copy deep
// and compare equal to nothing of another kind, however alike the contents.
TEST(Value, EveryKindKeepsItsTypeThroughCopiesAndComparesOnlyWithItself)
{
    const std::string longText(100, 'x');
    // Apart from the long text, the contents are all empty, false or zero, so nothing but the kind
    // can tell the rows apart.
    const std::vector<std::pair<Value::Type, Value>> rows = {
        {Value::Type::Null, Value()},          {Value::Type::Bool, Value(false)},
        {Value::Type::Integer, Value(0)},      {Value::Type::Real, Value(0.0)},
        {Value::Type::String, Value("")},      {Value::Type::String, Value(longText)},
        {Value::Type::Data, Value(Data {})},   {Value::Type::Date, Value(Date(0.0))},
        {Value::Type::Array, Value(Array {})}, {Value::Type::Dictionary, Value(Dictionary {})},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto &[type, value] = rows[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(value.type(), type);
        // Counts the accessors that return a pointer. Null must answer none, and each other kind
        // exactly one, which the check by type() alone would not show.
        const int answered = (value.boolIf() != nullptr) + (value.integerIf() != nullptr)
            + (value.realIf() != nullptr) + (value.stringIf() != nullptr)
            + (value.dataIf() != nullptr) + (value.dateIf() != nullptr)
            + (value.arrayIf() != nullptr) + (value.dictionaryIf() != nullptr);
        EXPECT_EQ(answered, type == Value::Type::Null ? 0 : 1);
        Value copy = value;
        EXPECT_EQ(copy.type(), type);
        EXPECT_EQ(copy, value);
        // Starts out as an integer, so the assignment also has to replace a value of another kind.
        Value assigned(42);
        assigned = value;
        EXPECT_EQ(assigned, value);
        for (std::size_t j = 0; j < rows.size(); ++j)
            if (i != j && rows[j].first != type) {
                EXPECT_NE(value, rows[j].second) << "against row " << j;
            }
    }
    // The loop skips pairs of the same kind, so the two strings are compared here.
    EXPECT_NE(Value(""), Value(longText));
    Value text(longText);
    Value copiedText = text;
    text = Value("changed");
    EXPECT_EQ(copiedText.toString(), longText);
    Value list(Array {1, 2});
    const Value copiedList = list;
    // Changing the original after the copy shows that the two do not share the array behind the
    // pointer.
    list.arrayIf()->push_back(3);
    EXPECT_EQ(copiedList.size(), 2u);
}

// The text comes from the user info if it has a description, and is otherwise built from the
// domain and the code.
TEST(Error, DescriptionFallsBackToGenericPlatformText)
{
    const Error plain("KRLocalService", 1);
    EXPECT_EQ(plain.localizedDescription(),
              "The operation couldn't be completed. (KRLocalService error 1.)");
    const Error described("D", -5, {{kLocalizedDescriptionKey, "Boom"}});
    EXPECT_EQ(described.localizedDescription(), "Boom");
    const Error wrapped = plain.withUnderlyingError(described);
    ASSERT_NE(wrapped.underlyingError(), nullptr);
    EXPECT_EQ(wrapped.underlyingError()->code(), -5);
    // withUnderlyingError() returns a new error and leaves the one it is called on unchanged.
    EXPECT_EQ(plain.underlyingError(), nullptr);
    EXPECT_EQ(Error::posix(EPIPE).domain(), kPOSIXErrorDomain);
}

TEST(Strings, Utf16LengthAndOrder)
{
    EXPECT_EQ(str::utf16Length("abc"), 3u);
    EXPECT_EQ(str::utf16Length("\xC3\xA9"), 1u); // é
    EXPECT_EQ(str::utf16Length("\xF0\x9F\x98\x80"), 2u); // emoji: a surrogate pair
    // U+FF5E sorts after U+1F600 in UTF-16 order (surrogates are 0xD83D...),
    // unlike in code-point order.
    EXPECT_GT(str::compare("\xEF\xBD\x9E", "\xF0\x9F\x98\x80"), 0);
    EXPECT_LT(str::compare("a", "b"), 0);
    EXPECT_EQ(str::compare("same", "same"), 0);
}

TEST(Strings, NumericCompareOrdersDigitRunsByValue)
{
    struct Case
    {
        const char *a;
        const char *b;
        int expected;
    };
    const Case cases[] = {
        {"10.0.0.9", "10.0.0.10", -1},
        {"192.168.1.10", "192.168.1.9", 1},
        {"192.168.1.10", "192.168.1.2", 1},
        {"192.168.1.2", "192.168.1.2", 0},
        {"007", "7", 0},
        {"a9", "a10", -1},
        {"abc", "abd", -1},
        {"1.2", "1.2.3", -1},
        {"99999999999999999999998", "99999999999999999999999", -1},
        {"x", "9", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(str::numericCompare(c.a, c.b), c.expected);
        // Swapping the arguments must flip the sign, or sorting with this comparison would be
        // unreliable.
        EXPECT_EQ(str::numericCompare(c.b, c.a), -c.expected);
    }
}

TEST(Strings, NumberReadings)
{
    struct Case
    {
        const char *text;
        int i;
        long long ll;
        bool b;
    };
    // Leading white space and a sign are accepted, and reading stops at the first character that
    // does not fit. Numbers out of range are clamped: 99999999999 becomes INT_MAX as an int but
    // fits a long long. For the bool reading, "00009" is true because a digit other than zero
    // follows the zeros.
    const Case cases[] = {
        {"  42abc", 42, 42, true},
        {"-17", -17, -17, true},
        {"abc", 0, 0, false},
        {"\n\t+7", 7, 7, true},
        {"", 0, 0, false},
        {"yes", 0, 0, true},
        {"  T", 0, 0, true},
        {"00009", 9, 9, true},
        {"0", 0, 0, false},
        {"99999999999", INT_MAX, 99999999999LL, true},
        {"-99999999999999999999999", INT_MIN, LLONG_MIN, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(str::intValue(c.text), c.i);
        EXPECT_EQ(str::longLongValue(c.text), c.ll);
        EXPECT_EQ(str::boolValue(c.text), c.b);
    }
    EXPECT_DOUBLE_EQ(str::doubleValue(" 2.5e1x"), 25.0);
    EXPECT_DOUBLE_EQ(str::doubleValue("x"), 0.0);
    // strtod would read this as hexadecimal and return 26. Here reading stops at the "x", which
    // leaves 0.
    EXPECT_DOUBLE_EQ(str::doubleValue(" 0x1A"), 0.0);
    EXPECT_DOUBLE_EQ(str::doubleValue("-0X1p3"), 0.0);
    EXPECT_DOUBLE_EQ(str::doubleValue("0.5x1"), 0.5);
    EXPECT_TRUE(str::isDecimalInteger("-12"));
    EXPECT_FALSE(str::isDecimalInteger("12a"));
    EXPECT_FALSE(str::isDecimalInteger("-"));
    // All digits, but too large for a 64-bit integer, so the form alone is not enough.
    EXPECT_FALSE(str::isDecimalInteger("99999999999999999999"));
}

TEST(Strings, TrimSplitAndCase)
{
    // The last three bytes are U+2028, the line separator, which is trimmed like the other line
    // breaks.
    EXPECT_EQ(str::trimWhitespaceAndNewlines(" \n\t a b \r\n\xE2\x80\xA8"), "a b");
    // Only spaces and the like are trimmed here. The line breaks at both ends stay and also shield
    // the spaces behind them.
    EXPECT_EQ(str::trimWhitespace("\n a \n"), "\n a \n");
    EXPECT_EQ(str::trimWhitespace("  a  "), "a");
    EXPECT_EQ(str::split("a,,b", ","), (std::vector<std::string> {"a", "", "b"}));
    // Splitting keeps empty fields, so an empty text gives one empty field and not an empty list.
    // splitFields() below drops them.
    EXPECT_EQ(str::split("", ","), (std::vector<std::string> {""}));
    EXPECT_EQ(str::splitFields(" a \t b  c "), (std::vector<std::string> {"a", "b", "c"}));
    EXPECT_EQ(str::toUpper("mx \xC3\xA9"), "MX \xC3\x89");
    EXPECT_EQ(str::toLower("QUERY"), "query");
    // Protocol names fold A-Z only; other bytes, a stray one included, stay.
    EXPECT_EQ(str::asciiLower("HTTPS://Ex\xC3\x89\xFF"), "https://ex\xC3\x89\xFF");
    EXPECT_EQ(str::asciiUpper("post \xC3\xA9z"), "POST \xC3\xA9Z");
    // The stray byte becomes U+FFFD. The literals are split because "b" is a hex digit and would
    // otherwise be taken into the escape before it.
    EXPECT_EQ(str::sanitizeUtf8("a\xFF"
                                "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_FALSE(str::isValidUtf8("\xC3"));
    EXPECT_TRUE(str::isValidUtf8(std::string("a\0\xC3\xA9\0", 5)));
    EXPECT_FALSE(str::isValidUtf8(std::string("a\0\xC3", 3)));
    EXPECT_TRUE(str::isValidUtf8(""));
    // Long ASCII runs (NUL included) are skipped a word at a time: what
    // follows them, at any offset, is still checked.
    const std::string ascii = std::string("0123456789abcdef\0ghij", 22);
    // Each cut moves the bytes after the ASCII run by one, so they land at every position within a
    // machine word.
    for (std::size_t cut = 0; cut <= ascii.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::string head = ascii.substr(0, cut);
        EXPECT_TRUE(str::isValidUtf8(head + "\xC3\xA9" + ascii));
        // The lead byte is followed by "0", which is not a continuation byte, so the sequence is
        // broken.
        EXPECT_FALSE(str::isValidUtf8(head + "\xC3" + ascii));
        EXPECT_FALSE(str::isValidUtf8(head + "\xFF"));
    }
}

// The toolkit adopts the user's locale for the whole process at start-up;
// host names, header values and stored placeholders still change case as
// everywhere else under a Turkish one.
TEST(Strings, CaseIgnoresATurkishLocale)
{
    pf::testing::TurkishCaseLocale turkish;
    if (!turkish.adopt(LC_CTYPE))
        GTEST_SKIP() << "no Turkish locale could be made here";
    struct Case
    {
        const char *text;
        const char *lower;
        const char *upper;
    };
    // Turkish rules pair "I" with a dotless small letter and "i" with a dotted capital, which
    // would spoil "WINDOWS-PC" and "file". In the last row the dotted capital becomes "i" followed
    // by a combining dot, two characters for one.
    for (const Case c :
         {Case {"WINDOWS-PC", "windows-pc", "WINDOWS-PC"}, Case {"file", "file", "FILE"},
          Case {"Not Applicable", "not applicable", "NOT APPLICABLE"},
          Case {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(str::toLower(c.text), c.lower);
        EXPECT_EQ(str::toUpper(c.text), c.upper);
    }
    EXPECT_EQ(str::caseInsensitiveCompare("NOT APPLICABLE", "not applicable"), 0);
}

TEST(Strings, FormatWritesCNumbersWhateverTheUsersLocale)
{
    const pf::testing::CommaLocale comma;
    if (!comma.get())
        GTEST_SKIP() << "no locale with a decimal comma could be made here";
    // uselocale affects the calling thread only and returns the locale that was in use, which is
    // needed to put it back.
    const locale_t previous = uselocale(comma.get());
    const std::string inUserLocale = str::format("%.3f", 0.125);
    const std::string formatted = str::format("%.3f,%s", 0.125, "x");
    char native[32];
    // The plain C call serves as the control: without its comma, the results above would prove
    // nothing about the locale.
    std::snprintf(native, sizeof native, "%.3f", 0.125);
    // The texts are made first and checked after this, so a failed check does not print its
    // message under the test locale.
    uselocale(previous);
    EXPECT_STREQ(native, "0,125"); // the locale really has a comma...
    EXPECT_EQ(inUserLocale, "0.125"); // ...and format() ignores it
    EXPECT_EQ(formatted, "0.125,x");
}
