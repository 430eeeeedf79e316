/*
 * Notes whether a variable was derived, set or absent before changing it.
 */
#include "host/scoped_var.hpp"

namespace host::env {

ScopedVar::ScopedVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    saved_derived_ = is_derived(name_);
    // A derived value is not saved, or the destructor would set it as a fixed one.
    if (!saved_derived_)
        saved_ = get(name_);
    if (value) {
        set(name_, *value);
    } else {
        unset(name_);
    }
}

ScopedVar::~ScopedVar() {
    if (saved_) {
        set(name_, *saved_);
    } else if (saved_derived_) {
        reset(name_);
    } else {
        unset(name_);
    }
}

}  // namespace host::env
