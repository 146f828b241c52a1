// Forwarding to an external analytics class found by name: renamed events
// and keys, converted values, sanitised names.

#include "TallyFixtures.h"

#include "Tally/TLYCustomEvent.h"
#include "Tally/TLYHarborAnalyticsBridge.h"
#include "Tally/TLYPredefinedEvent.h"

#include "Trellis/TRLClass.h"

#include "pf/Json.h"
#include "pf/testing/CommaLocale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <locale.h>

using namespace tally_fixtures;

namespace {

// A stand-in for the external class: records every call as
// "origin name {parameters}".
class FakeHarbor
{
public:
    // The handler captures this and fills calls, so the object must stay in place and outlive each
    // bridge that sends to its class. The tests declare the harbor before the bridge, which
    // destroys the bridge first. A copy would share m_class, whose handler still writes to the
    // first object's calls.
    FakeHarbor() : m_class(std::make_shared<TRLClass>("HBRAnalytics"))
    {
        m_class->methodTable().addMethod(
            pfui::MethodTable::Kind::Class, TLYHarborAnalyticsBridge::kSelector,
            [this](pfui::Object *, const pfui::MessageArguments &arguments) {
                const auto origin = pfui::messageArgument<std::string>(arguments, 0);
                const auto name = pfui::messageArgument<std::string>(arguments, 1);
                const auto parameters = pfui::messageArgument<pf::Dictionary>(arguments, 2);
                // The parameters are compared as serialized text, so key order and number format
                // count as well as the values. Parameters that can't be serialized show up as "?"
                // and fail the comparison.
                calls.push_back(origin + " " + name + " "
                                + pf::json::serialize(pf::Value(parameters)).value_or("?"));
                return std::any();
            });
    }
    const std::shared_ptr<TRLClass> &objectClass() const { return m_class; }
    std::vector<std::string> calls;

private:
    std::shared_ptr<TRLClass> m_class;
};

} // namespace

TEST(TallyHarborBridge, PredefinedEventsInTheOtherVocabulary)
{
    FixedSeams seams;
    using E = TLYPredefinedEvent;
    struct Row
    {
        const char *name;
        E::Pointer event;
        // A list, because one event may make several calls, in this order.
        std::vector<std::string> calls;
    };
    const auto price = TLYDecimal::fromString("9.99");
    // Adjacent literals without a comma join into one expected call, as in the purchase row; the
    // comma in the level end row makes two. The failed login shows its outcome only in the event
    // name: neither "mail" nor the false reaches the parameters. A level end keeps its outcome,
    // with true arriving as 1.
    const std::vector<Row> rows = {
        {"a failed login keeps only the custom parameters",
         E::loginEvent("mail", false, {{"via", "menu"}}),
         {R"(fab failed_login {"via":"menu"})"}},
        {"a purchase in units, without success",
         E::purchaseEvent(price, "EUR", true, "Pro", "licence", "p1", {}),
         {R"(fab ecommerce_purchase {"currency":"EUR","value":9.99,"item_category":"licence",)"
          R"("item_id":"p1","item_name":"Pro"})"}},
        {"add to cart: quantity 1 and value equal to price",
         E::addToCartEvent(price, "EUR", "Pro", "licence", "p1", {}),
         {R"(fab add_to_cart {"item_category":"licence","item_id":"p1","item_name":"Pro",)"
          R"("price":9.99,"currency":"EUR","quantity":1,"value":9.99})"}},
        {"a level end also posts the score",
         E::levelEndEvent("one", 12, true, {}),
         {R"(fab level_end {"level_name":"one","score":12,"success":1})",
          R"(fab post_score {"level_name":"one","score":12,"success":1})"}},
        {"a content view selects content",
         E::contentViewEvent("Ping", "tab", "t1", {{"error", "x"}}),
         {R"(fab select_content {"trellis_error":"x","content_type":"tab","item_id":"t1",)"
          R"("item_name":"Ping"})"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new harbor for each row, since the whole list of calls is compared and an earlier
        // row's calls would fail it.
        FakeHarbor harbor;
        TLYHarborAnalyticsBridge bridge(harbor.objectClass());
        bridge.logEvent(*row.event);
        EXPECT_EQ(harbor.calls, row.calls);
    }
}

// The toolkit adopts the user's locale at start-up; a price still reaches
// the other vocabulary whole, not cut at its decimal point.
TEST(TallyHarborBridge, PricesKeepTheirFractionInACommaLocale)
{
    FixedSeams seams;
    const pf::testing::CommaLocale comma;
    if (!comma.get())
        GTEST_SKIP() << "no locale with a decimal comma could be made here";
    // Through a pointer, so that the compiler cannot fold the call assuming
    // the C locale.
    int (*volatile print)(char *, std::size_t, const char *, ...) = &std::snprintf;
    char native[16];
    // uselocale switches this thread only. Nothing up to the restoring call may leave the test
    // early, or the thread would keep a locale owned by comma.
    const locale_t previous = uselocale(comma.get());
    print(native, sizeof native, "%.2f", 12.99);
    // A parser that follows the locale, as strtod does, would stop at the point and give 12.
    const double price = TLYDecimal::fromString("12.99")->toDouble();
    FakeHarbor harbor;
    TLYHarborAnalyticsBridge bridge(harbor.objectClass());
    // The fake serializes inside this call, so both the conversion of the price and the JSON text
    // are made under the comma locale.
    bridge.logEvent(*TLYPredefinedEvent::purchaseEvent(TLYDecimal::fromString("9.99"), "EUR", true,
                                                       "Pro", "licence", "p1", {}));
    // Restored before the checks, so a failed one can't leave the comma locale to later tests.
    uselocale(previous);
    EXPECT_STREQ(native, "12,99"); // the locale really has a comma
    EXPECT_EQ(price, 12.99);
    EXPECT_EQ(
        harbor.calls,
        std::vector<std::string> {
            R"(fab ecommerce_purchase {"currency":"EUR","value":9.99,"item_category":"licence",)"
            R"("item_id":"p1","item_name":"Pro"})"});
}

TEST(TallyHarborBridge, SanitisedNames)
{
    // Two expected names, because an empty input gets a different fallback as an event than as an
    // attribute.
    struct Row
    {
        std::string input;
        std::string eventName;
        std::string attributeName;
    };
    const std::string fifty(50, 'k');
    // A run of unsuitable characters becomes one underscore, so "a--b!!c" gives "a_b_c". Letters
    // outside ASCII stay, and fifty characters are cut to 40.
    const std::vector<Row> rows = {
        {"two words", "two_words", "two_words"},
        {"9lives", "trellis_9lives", "trellis_9lives"},
        {"google_thing", "trellis_google_thing", "trellis_google_thing"},
        {"error", "trellis_error", "trellis_error"},
        {"a--b!!c", "a_b_c", "a_b_c"},
        {"Größe", "Größe", "Größe"},
        {fifty, std::string(40, 'k'), std::string(40, 'k')},
        {"", "trellis_unnamed_event", "trellis_unnamed_parameter"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(TLYHarborAnalyticsBridge::sanitizeEventName(row.input), row.eventName);
        EXPECT_EQ(TLYHarborAnalyticsBridge::sanitizeAttributeName(row.input), row.attributeName);
    }
}

TEST(TallyHarborBridge, CustomEventsAndAbsentClass)
{
    FixedSeams seams;
    FakeHarbor harbor;
    TLYHarborAnalyticsBridge bridge(harbor.objectClass());
    // Keys are sanitised like names, but values pass through: the empty key gets the fallback name
    // and its 1 stays a number.
    bridge.logEvent(TLYCustomEvent("Button Press", {{"", 1}, {"screen name", "Ping"}}));
    EXPECT_EQ(harbor.calls,
              std::vector<std::string> {
                  R"(fab Button_Press {"trellis_unnamed_parameter":1,"screen_name":"Ping"})"});
    // Lifecycle and crash events are not forwarded; without a class that
    // answers the operation nothing is.
    TLYHarborAnalyticsBridge none(std::make_shared<TRLClass>("HBRAnalytics"));
    // This class has the same name as the fake's but no method for the selector, so the name alone
    // isn't enough.
    EXPECT_FALSE(none.harborAnalytics());
    // There are no calls to compare here; the event only has to be accepted without a receiver.
    none.logEvent(TLYCustomEvent("x"));
}
