#pragma once

#include <memory>
#include <string>

class TRLClass;

// The classes present in this run, by name: kits register themselves, and
// the SDK start asks for the optional ones ("Signet", "Tally", ...) by name
// and leaves out what is absent. Safe from any thread.
class TRLClassRegistry
{
public:
    // Adds the class under its name, replacing a class of the same name.
    static void registerClass(const std::shared_ptr<TRLClass> &objectClass);
    // False when no class had the name.
    static bool unregisterClass(const std::string &name);
    // Null when no class of the name is present.
    static std::shared_ptr<TRLClass> classNamed(const std::string &name);
};
