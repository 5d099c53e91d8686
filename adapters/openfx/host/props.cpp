// Property sets and the property suite; see props.h.
#include "props.h"

#include <unordered_set>

namespace velto::ofxhost {

void Checks::fault(const std::string& what)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A fault made on every pixel row or every call is told once.
    if (seen_.insert(what).second) faults_.push_back(what);
}

std::vector<std::string> Checks::faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

Checks& checks()
{
    static Checks c;
    return c;
}

std::size_t Property::size() const
{
    switch (type) {
    case PropType::Pointer: return p.size();
    case PropType::String: return s.size();
    case PropType::Double: return d.size();
    case PropType::Int: return i.size();
    }
    return 0;
}

namespace {

// Every live set, so that a handle is checked before it is used. One lock
// for the registry and every property read or written: renders on several
// threads read their own sets, and a plug-in may write an instance's.
std::recursive_mutex& props_mutex()
{
    static std::recursive_mutex m;
    return m;
}

std::unordered_set<const PropertySet*>& live()
{
    static std::unordered_set<const PropertySet*> s;
    return s;
}

const char* type_name(PropType t)
{
    switch (t) {
    case PropType::Pointer: return "pointer";
    case PropType::String: return "string";
    case PropType::Double: return "double";
    case PropType::Int: return "int";
    }
    return "?";
}

}  // namespace

PropertySet::PropertySet(std::string what) : what_(std::move(what))
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    live().insert(this);
}

PropertySet::PropertySet(const PropertySet& other) : what_(other.what_), props_(other.props_)
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    live().insert(this);
}

PropertySet::~PropertySet()
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    live().erase(this);
}

PropertySet* PropertySet::from(OfxPropertySetHandle handle, const char* caller)
{
    auto* set = reinterpret_cast<PropertySet*>(handle);
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    if (handle == nullptr || live().count(set) == 0) {
        checks().fault(std::string(caller) + " was given a property set handle the host never made, or one already gone");
        return nullptr;
    }
    return set;
}

void PropertySet::add(const std::string& name, Property prop)
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    props_[name] = std::move(prop);
}

void PropertySet::add_int(const std::string& name, std::vector<int> values, bool writable, int dimension)
{
    Property p;
    p.type = PropType::Int;
    p.dimension = dimension < 0 ? static_cast<int>(values.size()) : dimension;
    p.plugin_writable = writable;
    p.i = std::move(values);
    add(name, std::move(p));
}

void PropertySet::add_double(const std::string& name, std::vector<double> values, bool writable, int dimension)
{
    Property p;
    p.type = PropType::Double;
    p.dimension = dimension < 0 ? static_cast<int>(values.size()) : dimension;
    p.plugin_writable = writable;
    p.d = std::move(values);
    add(name, std::move(p));
}

void PropertySet::add_string(const std::string& name, std::vector<std::string> values, bool writable,
                             int dimension)
{
    Property p;
    p.type = PropType::String;
    p.dimension = dimension < 0 ? static_cast<int>(values.size()) : dimension;
    p.plugin_writable = writable;
    p.s = std::move(values);
    add(name, std::move(p));
}

void PropertySet::add_pointer(const std::string& name, std::vector<void*> values, bool writable, int dimension)
{
    Property p;
    p.type = PropType::Pointer;
    p.dimension = dimension < 0 ? static_cast<int>(values.size()) : dimension;
    p.plugin_writable = writable;
    p.p = std::move(values);
    add(name, std::move(p));
}

const Property* PropertySet::find(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    auto it = props_.find(name);
    return it == props_.end() ? nullptr : &it->second;
}

Property* PropertySet::find(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    auto it = props_.find(name);
    return it == props_.end() ? nullptr : &it->second;
}

int PropertySet::get_int(const std::string& name, int index, int fallback) const
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    const Property* p = find(name);
    if (!p || p->type != PropType::Int || index < 0 || static_cast<std::size_t>(index) >= p->i.size())
        return fallback;
    return p->i[index];
}

double PropertySet::get_double(const std::string& name, int index, double fallback) const
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    const Property* p = find(name);
    if (!p || p->type != PropType::Double || index < 0 || static_cast<std::size_t>(index) >= p->d.size())
        return fallback;
    return p->d[index];
}

std::string PropertySet::get_string(const std::string& name, int index, const std::string& fallback) const
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    const Property* p = find(name);
    if (!p || p->type != PropType::String || index < 0 || static_cast<std::size_t>(index) >= p->s.size())
        return fallback;
    return p->s[index];
}

void* PropertySet::get_pointer(const std::string& name, int index) const
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    const Property* p = find(name);
    if (!p || p->type != PropType::Pointer || index < 0 || static_cast<std::size_t>(index) >= p->p.size())
        return nullptr;
    return p->p[index];
}

namespace {

template <class T> std::vector<T>& values_of(Property& p);
template <> std::vector<void*>& values_of<void*>(Property& p) { return p.p; }
template <> std::vector<std::string>& values_of<std::string>(Property& p) { return p.s; }
template <> std::vector<double>& values_of<double>(Property& p) { return p.d; }
template <> std::vector<int>& values_of<int>(Property& p) { return p.i; }

template <class T> constexpr PropType type_of();
template <> constexpr PropType type_of<void*>() { return PropType::Pointer; }
template <> constexpr PropType type_of<std::string>() { return PropType::String; }
template <> constexpr PropType type_of<double>() { return PropType::Double; }
template <> constexpr PropType type_of<int>() { return PropType::Int; }

// Finds PROPERTY of type T on the set behind HANDLE for CALLER, or gives
// the status to return (with a fault where the plug-in is wrong).
template <class T>
OfxStatus lookup(OfxPropertySetHandle handle, const char* property, const char* caller, Property*& out,
                 PropertySet*& set)
{
    set = PropertySet::from(handle, caller);
    if (!set) return kOfxStatErrBadHandle;
    if (property == nullptr) {
        checks().fault(std::string(caller) + " was given a null property name on " + set->what());
        return kOfxStatErrBadHandle;
    }
    out = set->find(property);
    if (!out) return kOfxStatErrUnknown;
    if (out->type != type_of<T>()) {
        checks().fault(std::string(caller) + " on " + property + " of " + set->what() + ", a " +
                       type_name(out->type) + " property");
        return kOfxStatErrValue;
    }
    return kOfxStatOK;
}

template <class T, class In> OfxStatus set_one(OfxPropertySetHandle h, const char* property, int index, In value,
                                               const char* caller)
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    Property* p = nullptr;
    PropertySet* set = nullptr;
    if (OfxStatus st = lookup<T>(h, property, caller, p, set); st != kOfxStatOK) return st;
    if (!p->plugin_writable) {
        checks().fault(std::string(caller) + " wrote " + property + " of " + set->what() + ", which the host owns");
        return kOfxStatErrValue;
    }
    auto& v = values_of<T>(*p);
    const bool grows = p->dimension == 0 && index == static_cast<int>(v.size());
    if (index < 0 || (static_cast<std::size_t>(index) >= v.size() && !grows) ||
        (p->dimension > 0 && index >= p->dimension)) {
        checks().fault(std::string(caller) + " wrote index " + std::to_string(index) + " of " + property + " of " +
                       set->what() + ", which holds " + std::to_string(p->dimension ? p->dimension : v.size()));
        return kOfxStatErrBadIndex;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        if (value == nullptr) {
            checks().fault(std::string(caller) + " wrote a null string into " + property);
            return kOfxStatErrValue;
        }
    }
    if (grows) v.emplace_back(value);
    else v[index] = T(value);
    return kOfxStatOK;
}

template <class T, class In> OfxStatus set_n(OfxPropertySetHandle h, const char* property, int count,
                                             const In* values, const char* caller)
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    Property* p = nullptr;
    PropertySet* set = nullptr;
    if (OfxStatus st = lookup<T>(h, property, caller, p, set); st != kOfxStatOK) return st;
    if (!p->plugin_writable) {
        checks().fault(std::string(caller) + " wrote " + property + " of " + set->what() + ", which the host owns");
        return kOfxStatErrValue;
    }
    if (count < 0 || (p->dimension > 0 && count > p->dimension) || (count > 0 && values == nullptr)) {
        checks().fault(std::string(caller) + " wrote " + std::to_string(count) + " values into " + property + " of " +
                       set->what() + ", which holds " + std::to_string(p->dimension));
        return kOfxStatErrBadIndex;
    }
    auto& v = values_of<T>(*p);
    if (p->dimension == 0) v.clear();
    for (int k = 0; k < count; ++k) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (values[k] == nullptr) {
                checks().fault(std::string(caller) + " wrote a null string into " + property);
                return kOfxStatErrValue;
            }
        }
        if (static_cast<std::size_t>(k) < v.size()) v[k] = T(values[k]);
        else v.emplace_back(values[k]);
    }
    return kOfxStatOK;
}

template <class T, class Out> OfxStatus get_one(OfxPropertySetHandle h, const char* property, int index, Out* value,
                                                const char* caller)
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    Property* p = nullptr;
    PropertySet* set = nullptr;
    if (OfxStatus st = lookup<T>(h, property, caller, p, set); st != kOfxStatOK) return st;
    if (value == nullptr) {
        checks().fault(std::string(caller) + " was given a null pointer to read " + property + " into");
        return kOfxStatErrBadHandle;
    }
    auto& v = values_of<T>(*p);
    if (index < 0 || static_cast<std::size_t>(index) >= v.size()) {
        // Reading past a variable dimension is how plug-ins find its end.
        if (p->dimension != 0)
            checks().fault(std::string(caller) + " read index " + std::to_string(index) + " of " + property + " of " +
                           set->what() + ", which holds " + std::to_string(v.size()));
        return kOfxStatErrBadIndex;
    }
    if constexpr (std::is_same_v<T, std::string>) *value = const_cast<char*>(v[index].c_str());
    else *value = v[index];
    return kOfxStatOK;
}

template <class T, class Out> OfxStatus get_n(OfxPropertySetHandle h, const char* property, int count, Out* values,
                                              const char* caller)
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    Property* p = nullptr;
    PropertySet* set = nullptr;
    if (OfxStatus st = lookup<T>(h, property, caller, p, set); st != kOfxStatOK) return st;
    auto& v = values_of<T>(*p);
    if (count < 0 || static_cast<std::size_t>(count) > v.size() || (count > 0 && values == nullptr)) {
        checks().fault(std::string(caller) + " read " + std::to_string(count) + " values of " + property + " of " +
                       set->what() + ", which holds " + std::to_string(v.size()));
        return kOfxStatErrBadIndex;
    }
    for (int k = 0; k < count; ++k) {
        if constexpr (std::is_same_v<T, std::string>) values[k] = const_cast<char*>(v[k].c_str());
        else values[k] = v[k];
    }
    return kOfxStatOK;
}

OfxStatus prop_reset(OfxPropertySetHandle h, const char* property)
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    PropertySet* set = PropertySet::from(h, "propReset");
    if (!set) return kOfxStatErrBadHandle;
    if (property == nullptr || !set->find(property)) return kOfxStatErrUnknown;
    return kOfxStatOK;  // the host keeps no defaults apart from the values
}

OfxStatus prop_dimension(OfxPropertySetHandle h, const char* property, int* count)
{
    std::lock_guard<std::recursive_mutex> lock(props_mutex());
    PropertySet* set = PropertySet::from(h, "propGetDimension");
    if (!set) return kOfxStatErrBadHandle;
    const Property* p = property ? set->find(property) : nullptr;
    if (!p) return kOfxStatErrUnknown;
    if (count == nullptr) {
        checks().fault("propGetDimension was given a null count for " + std::string(property));
        return kOfxStatErrBadHandle;
    }
    *count = static_cast<int>(p->size());
    return kOfxStatOK;
}

const OfxPropertySuiteV1 kSuite = {
    [](OfxPropertySetHandle h, const char* n, int i, void* v) { return set_one<void*>(h, n, i, v, "propSetPointer"); },
    [](OfxPropertySetHandle h, const char* n, int i, const char* v) {
        return set_one<std::string>(h, n, i, v, "propSetString");
    },
    [](OfxPropertySetHandle h, const char* n, int i, double v) { return set_one<double>(h, n, i, v, "propSetDouble"); },
    [](OfxPropertySetHandle h, const char* n, int i, int v) { return set_one<int>(h, n, i, v, "propSetInt"); },
    [](OfxPropertySetHandle h, const char* n, int c, void* const* v) {
        return set_n<void*>(h, n, c, v, "propSetPointerN");
    },
    [](OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
        return set_n<std::string>(h, n, c, v, "propSetStringN");
    },
    [](OfxPropertySetHandle h, const char* n, int c, const double* v) {
        return set_n<double>(h, n, c, v, "propSetDoubleN");
    },
    [](OfxPropertySetHandle h, const char* n, int c, const int* v) { return set_n<int>(h, n, c, v, "propSetIntN"); },
    [](OfxPropertySetHandle h, const char* n, int i, void** v) { return get_one<void*>(h, n, i, v, "propGetPointer"); },
    [](OfxPropertySetHandle h, const char* n, int i, char** v) {
        return get_one<std::string>(h, n, i, v, "propGetString");
    },
    [](OfxPropertySetHandle h, const char* n, int i, double* v) { return get_one<double>(h, n, i, v, "propGetDouble"); },
    [](OfxPropertySetHandle h, const char* n, int i, int* v) { return get_one<int>(h, n, i, v, "propGetInt"); },
    [](OfxPropertySetHandle h, const char* n, int c, void** v) { return get_n<void*>(h, n, c, v, "propGetPointerN"); },
    [](OfxPropertySetHandle h, const char* n, int c, char** v) {
        return get_n<std::string>(h, n, c, v, "propGetStringN");
    },
    [](OfxPropertySetHandle h, const char* n, int c, double* v) {
        return get_n<double>(h, n, c, v, "propGetDoubleN");
    },
    [](OfxPropertySetHandle h, const char* n, int c, int* v) { return get_n<int>(h, n, c, v, "propGetIntN"); },
    prop_reset,
    prop_dimension,
};

}  // namespace

const OfxPropertySuiteV1* property_suite() { return &kSuite; }

}  // namespace velto::ofxhost
