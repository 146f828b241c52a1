#pragma once

// Kit classes for the start tests: kits that record their starts, legacy
// kits with a chosen set of instance operations, and classes that are only
// present by name.

#include "Trellis/TRLClass.h"
#include "Trellis/TRLClassRegistry.h"
#include "Trellis/TRLKit.h"
#include "Trellis/TRLObject.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fakes {

// Names of the kits started, in order.
class StartLog
{
public:
    void add(const std::string &name)
    {
        std::lock_guard lock(m_mutex);
        m_names.push_back(name);
    }
    std::vector<std::string> names() const
    {
        std::lock_guard lock(m_mutex);
        return m_names;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_names;
};

class FakeKit : public TRLKit
{
public:
    FakeKit(std::string name, std::string identifier, std::string version, StartLog *starts)
        : m_name(std::move(name))
        , m_identifier(std::move(identifier))
        , m_version(std::move(version))
        , m_starts(starts)
    { }
    std::string bundleIdentifier() const override { return m_identifier; }
    std::string kitDisplayVersion() const override { return m_version; }
    void initializeIfNeeded() override { m_starts->add(m_name); }
    bool implementsInitializeIfNeeded() const override { return m_starts != nullptr; }

private:
    std::string m_name;
    std::string m_identifier;
    std::string m_version;
    StartLog *m_starts;
};

// A kit class; without a start log it has no start of its own.
inline std::shared_ptr<TRLClass> kit(const std::string &name, const std::string &identifier,
                                     const std::string &version, StartLog *starts = nullptr)
{
    return std::make_shared<TRLClass>(name,
                                      std::make_shared<FakeKit>(name, identifier, version, starts));
}

inline std::shared_ptr<TRLClass> plainClass(const std::string &name)
{
    return std::make_shared<TRLClass>(name);
}

// A class that is no kit but answers "sharedInstance"; its instances answer
// the operations named in `answers` ("start", "bundleIdentifier",
// "version"). The shared instance is kept here: the class refers to it only
// weakly, as the instance refers to its class.
struct LegacyKit
{
    std::shared_ptr<TRLClass> objectClass;
    std::shared_ptr<TRLObject> instance;
};

inline LegacyKit legacyKit(const std::string &name, const std::set<std::string> &answers,
                           StartLog *starts = nullptr)
{
    using Kind = pfui::MethodTable::Kind;
    LegacyKit legacy;
    legacy.objectClass = std::make_shared<TRLClass>(name);
    legacy.instance = pfui::make<TRLObject>(legacy.objectClass);
    pfui::MethodTable &methods = legacy.objectClass->methodTable();
    methods.addMethod(
        Kind::Class, "sharedInstance",
        [instance = std::weak_ptr<TRLObject>(legacy.instance)](
            pfui::Object *, const pfui::MessageArguments &) { return std::any(instance.lock()); });
    if (answers.contains("start"))
        methods.addMethod(Kind::Instance, "start",
                          [name, starts](pfui::Object *, const pfui::MessageArguments &) {
                              if (starts)
                                  starts->add(name);
                              return std::any();
                          });
    if (answers.contains("bundleIdentifier"))
        methods.addMethod(Kind::Instance, "bundleIdentifier",
                          [name](pfui::Object *, const pfui::MessageArguments &) {
                              return std::any("com.example.legacy." + name);
                          });
    if (answers.contains("version"))
        methods.addMethod(Kind::Instance, "version",
                          [](pfui::Object *, const pfui::MessageArguments &) {
                              return std::any(std::string("2.0"));
                          });
    return legacy;
}

inline const std::set<std::string> kAllLegacyOperations {"start", "bundleIdentifier", "version"};

// Registers classes by name for one test and removes them afterwards.
class Registered
{
public:
    explicit Registered(std::vector<std::shared_ptr<TRLClass>> classes)
        : m_classes(std::move(classes))
    {
        for (const auto &objectClass : m_classes)
            TRLClassRegistry::registerClass(objectClass);
    }
    ~Registered()
    {
        for (const auto &objectClass : m_classes)
            TRLClassRegistry::unregisterClass(objectClass->name());
    }
    Registered(const Registered &) = delete;
    Registered &operator=(const Registered &) = delete;

private:
    std::vector<std::shared_ptr<TRLClass>> m_classes;
};

} // namespace fakes
