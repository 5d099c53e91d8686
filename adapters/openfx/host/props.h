// The OpenFX test host's property sets and its property suite.
//
// Every set the host hands out (the host's own, descriptors, instances,
// clips, parameters, images, action arguments) is a PropertySet known to
// the host's registry; a handle the host never gave, or one already gone,
// is refused with kOfxStatErrBadHandle. Each property has a type, a
// dimension (0: variable) and says whether the plug-in may write it. What
// the plug-in does wrong with them (a wrong type, an index past the
// dimension, writing a property the host owns, a bad handle) is a fault,
// recorded in the host's Checks and answered with the status a host gives;
// reading or writing a property the set lacks is kOfxStatErrUnknown and no
// fault (plug-ins probe for what newer hosts offer).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ofx_api.h"

namespace velto::ofxhost {

// What the plug-in got wrong, collected from every thread; shown, one line
// each, when the run ends.
class Checks {
public:
    void fault(const std::string& what);
    std::vector<std::string> faults() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> faults_;
    std::set<std::string> seen_;
};

Checks& checks();

enum class PropType { Pointer, String, Double, Int };

struct Property {
    PropType type = PropType::Int;
    int dimension = 1;          // 0: any number of values
    bool plugin_writable = true;
    std::vector<void*> p;
    std::vector<std::string> s;
    std::vector<double> d;
    std::vector<int> i;
    std::size_t size() const;
};

class PropertySet {
public:
    // WHAT names the set in fault messages ("the clip 'Source'").
    explicit PropertySet(std::string what);
    ~PropertySet();
    PropertySet(const PropertySet& other);
    PropertySet& operator=(const PropertySet&) = delete;

    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    const std::string& what() const { return what_; }
    void rename(std::string what) { what_ = std::move(what); }

    // The host's side: add or replace a property with its values.
    void add_int(const std::string& name, std::vector<int> values, bool writable = false, int dimension = -1);
    void add_double(const std::string& name, std::vector<double> values, bool writable = false, int dimension = -1);
    void add_string(const std::string& name, std::vector<std::string> values, bool writable = false,
                    int dimension = -1);
    void add_pointer(const std::string& name, std::vector<void*> values, bool writable = false,
                     int dimension = -1);

    // The host's reads; a missing property or index gives FALLBACK.
    int get_int(const std::string& name, int index = 0, int fallback = 0) const;
    double get_double(const std::string& name, int index = 0, double fallback = 0) const;
    std::string get_string(const std::string& name, int index = 0, const std::string& fallback = {}) const;
    void* get_pointer(const std::string& name, int index = 0) const;
    const Property* find(const std::string& name) const;
    Property* find(const std::string& name);
    const std::map<std::string, Property>& all() const { return props_; }

    // The set HANDLE stands for, when the host made it and it is alive;
    // otherwise null, with a fault naming CALLER.
    static PropertySet* from(OfxPropertySetHandle handle, const char* caller);

private:
    void add(const std::string& name, Property prop);
    std::string what_;
    std::map<std::string, Property> props_;
};

// The property suite, version 1.
const OfxPropertySuiteV1* property_suite();

}  // namespace velto::ofxhost
