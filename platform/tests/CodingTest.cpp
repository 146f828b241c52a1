/*
 * Round-trips a small object tree through the keyed archiver and checks that unarchiving refuses
 * what it must. Setting writes its members under string keys and reads them back by the same keys.
 * The fixture registers its decoder by class name before the first test runs, and every
 * unarchiving call passes the class names it accepts.
 */
#include <pf/KeyedArchiver.h>

#include <gtest/gtest.h>

using namespace pf;

namespace {

// A small configuration object with a nested list, as archived classes are.
class Setting : public SecureCoding
{
public:
    std::string name;
    long long level = 0;
    std::vector<std::shared_ptr<SecureCoding>> children;

    std::string archiveClassName() const override { return "Setting"; }
    void encodeWithCoder(Coder &coder) const override
    {
        coder.encodeValue("name", name);
        coder.encodeValue("level", level);
        coder.encodeObjects("children", children);
    }
    static std::shared_ptr<SecureCoding> decode(const Coder &coder)
    {
        auto setting = std::make_shared<Setting>();
        // A null result leaves the member's default in place, so a missing name or level does not
        // fail the object.
        if (const Value *value = coder.decodeValue("name"))
            setting->name = value->toString();
        if (const Value *value = coder.decodeValue("level"))
            setting->level = value->toInteger();
        // The nested list names its own accepted classes. A null result fails the whole object
        // instead of quietly dropping its children.
        auto children = coder.decodeObjects("children", {"Setting"});
        if (!children)
            return nullptr;
        setting->children = *children;
        return setting;
    }
};

class CodingTest : public ::testing::Test
{
protected:
    // The name must equal what archiveClassName() returns.
    static void SetUpTestSuite() { Coder::registerClass("Setting", &Setting::decode); }
};

TEST_F(CodingTest, RoundTripsNestedObjectsByPropertyName)
{
    Setting root;
    root.name = "root";
    root.level = 3;
    auto child = std::make_shared<Setting>();
    child->name = "child";
    child->level = -1;
    root.children.push_back(child);

    const std::optional<Data> archive = KeyedArchiver::archivedData(root);
    ASSERT_TRUE(archive);
    OptError error;
    const auto decoded
        = KeyedUnarchiver::unarchivedObjectOfClass<Setting>(*archive, {"Setting"}, &error);
    ASSERT_TRUE(decoded) << (error ? error->localizedDescription() : "");
    EXPECT_EQ(decoded->name, "root");
    EXPECT_EQ(decoded->level, 3);
    ASSERT_EQ(decoded->children.size(), 1u);
    // The list holds base pointers, so the cast also proves the child came back as a Setting.
    const auto *decodedChild = dynamic_cast<const Setting *>(decoded->children[0].get());
    ASSERT_NE(decodedChild, nullptr);
    EXPECT_EQ(decodedChild->name, "child");
    EXPECT_EQ(decodedChild->level, -1);
}

TEST_F(CodingTest, RefusesClassesThatAreNotAllowedOrKnown)
{
    Setting root;
    const std::optional<Data> archive = KeyedArchiver::archivedData(root);
    ASSERT_TRUE(archive);
    OptError error;
    // Setting is registered and the archive is sound, so only the list, which lacks it, causes the
    // refusal.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(*archive, {"Other"}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kCocoaErrorDomain);

    // Cleared so that the last check cannot pass on the earlier error.
    error.reset();
    EXPECT_FALSE(
        KeyedUnarchiver::unarchivedObject(dataFromString("not an archive"), {"Setting"}, &error));
    EXPECT_TRUE(error);
}

} // namespace
