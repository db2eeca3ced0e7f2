#pragma once
// Every module of commands, created and bound into the main window's channels at start-up, and
// shut down before the window goes.

#include "bridge/module.h"

#include <memory>
#include <vector>

namespace posshell::app {

class TForm1;

// Owns the modules and what the application hands them. Declare it after the TForm1 it binds
// to, so that it goes first.
class ModuleSet {
public:
    // Creates and binds every module, in the order of the command table's owners. Main thread.
    explicit ModuleSet(TForm1& form);
    // Unbinds every handler, then shuts the modules down in reverse order and destroys them.
    ~ModuleSet();

    ModuleSet(const ModuleSet&) = delete;
    ModuleSet& operator=(const ModuleSet&) = delete;

    // The module of type M, or null.
    template <class M> M* find() const
    {
        for (const auto& m : modules_) {
            if (auto* p = dynamic_cast<M*>(m.get()))
                return p;
        }
        return nullptr;
    }

private:
    void add(std::unique_ptr<bridge::Module> module);

    TForm1& form_;
    bridge::Channels channels_;
    bridge::Environment env_;
    std::vector<std::unique_ptr<bridge::Module>> modules_;
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace posshell::app
