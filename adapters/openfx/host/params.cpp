// Parameters and the parameter suite of the OpenFX test host, the
// properties descriptors, clips and parameters start with, and the values
// the command line gives.
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <sstream>

#include "ofx_host.h"

namespace velto::ofxhost {

Param* ParamSet::find(const std::string& name) const
{
    for (const auto& p : params)
        if (p->name == name) return p.get();
    return nullptr;
}

Clip* Effect::find_clip(const std::string& name) const
{
    for (const auto& c : clips)
        if (c->name == name) return c.get();
    return nullptr;
}

std::unique_ptr<PropertySet> effect_descriptor_props()
{
    auto p = std::make_unique<PropertySet>("the effect descriptor");
    p->add_string(kOfxPropType, {kOfxTypeImageEffect});
    for (const char* s : {kOfxPropLabel, kOfxPropShortLabel, kOfxPropLongLabel, kOfxPropPluginDescription,
                          kOfxImageEffectPluginPropGrouping, kOfxPropVersionLabel})
        p->add_string(s, {""}, true);
    p->add_int(kOfxPropVersion, {}, true, 0);
    p->add_string(kOfxImageEffectPropSupportedContexts, {}, true, 0);
    p->add_string(kOfxImageEffectPropSupportedPixelDepths, {}, true, 0);
    p->add_string(kOfxPluginPropParamPageOrder, {}, true, 0);
    p->add_int(kOfxImageEffectPluginPropSingleInstance, {0}, true);
    p->add_string(kOfxImageEffectPluginRenderThreadSafety, {kOfxImageEffectRenderInstanceSafe}, true);
    p->add_int(kOfxImageEffectPluginPropHostFrameThreading, {1}, true);
    p->add_int(kOfxImageEffectPropSupportsMultiResolution, {1}, true);
    p->add_int(kOfxImageEffectPropSupportsTiles, {1}, true);
    p->add_int(kOfxImageEffectPropTemporalClipAccess, {0}, true);
    p->add_int(kOfxImageEffectPropSupportsMultipleClipDepths, {0}, true);
    p->add_int(kOfxImageEffectPropSupportsMultipleClipPARs, {0}, true);
    p->add_int(kOfxImageEffectPluginPropFieldRenderTwiceAlways, {1}, true);
    return p;
}

std::unique_ptr<PropertySet> clip_descriptor_props(const std::string& name)
{
    auto p = std::make_unique<PropertySet>("the clip '" + name + "'");
    p->add_string(kOfxPropType, {kOfxTypeClip});
    p->add_string(kOfxPropName, {name});
    for (const char* s : {kOfxPropLabel, kOfxPropShortLabel, kOfxPropLongLabel}) p->add_string(s, {name}, true);
    p->add_string(kOfxImageEffectPropSupportedComponents, {}, true, 0);
    p->add_int(kOfxImageEffectPropTemporalClipAccess, {0}, true);
    p->add_int(kOfxImageClipPropOptional, {0}, true);
    p->add_int(kOfxImageClipPropIsMask, {0}, true);
    p->add_string(kOfxImageClipPropFieldExtraction, {"OfxImageFieldDoubled"}, true);
    p->add_int(kOfxImageEffectPropSupportsTiles, {1}, true);
    return p;
}

namespace {

bool is(const std::string& type, const char* t) { return type == t; }

// How many doubles (or ints) a value of TYPE holds; 0 for types without one.
int value_count(const std::string& type)
{
    if (is(type, kOfxParamTypeInteger) || is(type, kOfxParamTypeDouble) || is(type, kOfxParamTypeBoolean) ||
        is(type, kOfxParamTypeChoice))
        return 1;
    if (is(type, kOfxParamTypeDouble2D) || is(type, kOfxParamTypeInteger2D)) return 2;
    if (is(type, kOfxParamTypeRGB) || is(type, kOfxParamTypeDouble3D) || is(type, kOfxParamTypeInteger3D)) return 3;
    if (is(type, kOfxParamTypeRGBA)) return 4;
    return 0;
}

bool integer_valued(const std::string& type)
{
    return is(type, kOfxParamTypeInteger) || is(type, kOfxParamTypeBoolean) || is(type, kOfxParamTypeChoice) ||
           is(type, kOfxParamTypeInteger2D) || is(type, kOfxParamTypeInteger3D);
}

bool known_type(const std::string& type)
{
    for (const char* t : {kOfxParamTypeInteger, kOfxParamTypeDouble, kOfxParamTypeBoolean, kOfxParamTypeChoice,
                          kOfxParamTypeRGBA, kOfxParamTypeRGB, kOfxParamTypeDouble2D, kOfxParamTypeInteger2D,
                          kOfxParamTypeDouble3D, kOfxParamTypeInteger3D, kOfxParamTypeString, kOfxParamTypeCustom,
                          kOfxParamTypeGroup, kOfxParamTypePage, kOfxParamTypePushButton})
        if (type == t) return true;
    return false;
}

}  // namespace

std::unique_ptr<PropertySet> param_descriptor_props(const std::string& type, const std::string& name)
{
    auto p = std::make_unique<PropertySet>("the parameter '" + name + "'");
    p->add_string(kOfxPropType, {kOfxTypeParameter});
    p->add_string(kOfxPropName, {name});
    p->add_string(kOfxParamPropType, {type});
    for (const char* s : {kOfxPropLabel, kOfxPropShortLabel, kOfxPropLongLabel, kOfxParamPropScriptName})
        p->add_string(s, {name}, true);
    p->add_string(kOfxParamPropHint, {""}, true);
    p->add_string(kOfxParamPropParent, {""}, true);
    for (const char* s : {kOfxParamPropSecret, kOfxParamPropIsAnimating})
        p->add_int(s, {0}, std::string(s) != kOfxParamPropIsAnimating);
    for (const char* s : {kOfxParamPropEnabled, kOfxParamPropCanUndo, kOfxParamPropEvaluateOnChange,
                          kOfxParamPropPersistant, kOfxParamPropAnimates})
        p->add_int(s, {1}, true);
    p->add_string(kOfxParamPropCacheInvalidation, {"OfxParamInvalidateValueChange"}, true);
    p->add_pointer(kOfxParamPropDataPtr, {nullptr}, true);
    const int n = value_count(type);
    if (integer_valued(type) && n > 0) {
        p->add_int(kOfxParamPropDefault, std::vector<int>(n, 0), true);
        if (!is(type, kOfxParamTypeBoolean) && !is(type, kOfxParamTypeChoice)) {
            for (const char* s : {kOfxParamPropMin, kOfxParamPropDisplayMin})
                p->add_int(s, std::vector<int>(n, -2147483647 - 1), true);
            for (const char* s : {kOfxParamPropMax, kOfxParamPropDisplayMax})
                p->add_int(s, std::vector<int>(n, 2147483647), true);
        }
    } else if (n > 0) {
        const bool colour = is(type, kOfxParamTypeRGB) || is(type, kOfxParamTypeRGBA);
        p->add_double(kOfxParamPropDefault, std::vector<double>(n, 0), true);
        for (const char* s : {kOfxParamPropMin, kOfxParamPropDisplayMin})
            p->add_double(s, std::vector<double>(n, colour ? 0 : -HUGE_VAL), true);
        for (const char* s : {kOfxParamPropMax, kOfxParamPropDisplayMax})
            p->add_double(s, std::vector<double>(n, colour ? 1 : HUGE_VAL), true);
        p->add_double(kOfxParamPropIncrement, {1}, true);
        p->add_int(kOfxParamPropDigits, {2}, true);
        p->add_string(kOfxParamPropDoubleType, {kOfxParamDoubleTypePlain}, true);
        p->add_string(kOfxParamPropDefaultCoordinateSystem, {kOfxParamCoordinatesCanonical}, true);
    }
    if (n > 1) p->add_string(kOfxParamPropDimensionLabel, std::vector<std::string>(n, ""), true);
    if (is(type, kOfxParamTypeChoice)) p->add_string(kOfxParamPropChoiceOption, {}, true, 0);
    if (is(type, kOfxParamTypeGroup)) p->add_int(kOfxParamPropGroupOpen, {1}, true);
    if (is(type, kOfxParamTypePage)) p->add_string(kOfxParamPropPageChild, {}, true, 0);
    if (is(type, kOfxParamTypeString)) {
        p->add_string(kOfxParamPropDefault, {""}, true);
        p->add_string(kOfxParamPropStringMode, {kOfxParamStringIsSingleLine}, true);
    }
    return p;
}

void value_from_default(Param& p)
{
    const int n = value_count(p.type);
    p.value.assign(n, 0);
    for (int k = 0; k < n; ++k)
        p.value[k] = integer_valued(p.type) ? p.props->get_int(kOfxParamPropDefault, k)
                                            : p.props->get_double(kOfxParamPropDefault, k);
    if (is(p.type, kOfxParamTypeString)) p.text = p.props->get_string(kOfxParamPropDefault);
}

std::unique_ptr<Param> param_instance(const Param& descriptor)
{
    auto p = std::make_unique<Param>();
    p->instance = true;
    p->name = descriptor.name;
    p->type = descriptor.type;
    p->props = std::make_unique<PropertySet>(*descriptor.props);
    p->props->rename("the parameter instance '" + descriptor.name + "'");
    value_from_default(*p);
    host_state().params.add(p.get());
    return p;
}

namespace {

ParamSet* set_of(OfxParamSetHandle h, const char* caller)
{
    if (!host_state().param_sets.has(h)) {
        checks().fault(std::string(caller) + " was given a parameter set handle the host never made");
        return nullptr;
    }
    return reinterpret_cast<ParamSet*>(h);
}

Param* param_of(OfxParamHandle h, const char* caller)
{
    if (!host_state().params.has(h)) {
        checks().fault(std::string(caller) + " was given a parameter handle the host never made");
        return nullptr;
    }
    return reinterpret_cast<Param*>(h);
}

OfxStatus param_define(OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* out)
{
    ParamSet* set = set_of(h, "paramDefine");
    if (!set) return kOfxStatErrBadHandle;
    if (!type || !name || *name == '\0') {
        checks().fault("paramDefine was given no type or no name");
        return kOfxStatErrValue;
    }
    if (!known_type(type)) {
        checks().fault(std::string("paramDefine '") + name + "' of the unknown type '" + type + "'");
        return kOfxStatErrUnknown;
    }
    if (set->find(name)) {
        checks().fault(std::string("paramDefine '") + name + "' twice");
        return kOfxStatErrExists;
    }
    auto p = std::make_unique<Param>();
    p->name = name;
    p->type = type;
    p->props = param_descriptor_props(type, name);
    host_state().params.add(p.get());
    if (out) *out = p->props->handle();
    set->params.push_back(std::move(p));
    return kOfxStatOK;
}

OfxStatus param_get_handle(OfxParamSetHandle h, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props)
{
    ParamSet* set = set_of(h, "paramGetHandle");
    if (!set) return kOfxStatErrBadHandle;
    Param* p = name ? set->find(name) : nullptr;
    if (!p) return kOfxStatErrUnknown;
    if (param) *param = reinterpret_cast<OfxParamHandle>(p);
    if (props) *props = p->props->handle();
    return kOfxStatOK;
}

OfxStatus param_set_props(OfxParamSetHandle h, OfxPropertySetHandle* out)
{
    ParamSet* set = set_of(h, "paramSetGetPropertySet");
    if (!set) return kOfxStatErrBadHandle;
    if (out) *out = set->props.handle();
    return kOfxStatOK;
}

OfxStatus param_props(OfxParamHandle h, OfxPropertySetHandle* out)
{
    Param* p = param_of(h, "paramGetPropertySet");
    if (!p) return kOfxStatErrBadHandle;
    if (out) *out = p->props->handle();
    return kOfxStatOK;
}

// Writes P's value through the pointers in ARGS, by its type.
OfxStatus get_value(Param* p, const char* caller, std::va_list args)
{
    if (!p->instance) {
        checks().fault(std::string(caller) + " on the descriptor's parameter '" + p->name + "'");
        return kOfxStatErrBadHandle;
    }
    const int n = value_count(p->type);
    if (is(p->type, kOfxParamTypeString)) {
        char** out = va_arg(args, char**);
        if (!out) return kOfxStatErrBadHandle;
        *out = const_cast<char*>(p->text.c_str());
        return kOfxStatOK;
    }
    if (n == 0) {
        checks().fault(std::string(caller) + " on '" + p->name + "', a parameter without a value");
        return kOfxStatErrBadHandle;
    }
    for (int k = 0; k < n; ++k) {
        if (integer_valued(p->type)) {
            int* out = va_arg(args, int*);
            if (!out) return kOfxStatErrBadHandle;
            *out = static_cast<int>(p->value[k]);
        } else {
            double* out = va_arg(args, double*);
            if (!out) return kOfxStatErrBadHandle;
            *out = p->value[k];
        }
    }
    return kOfxStatOK;
}

OfxStatus set_value(Param* p, const char* caller, std::va_list args)
{
    if (!p->instance) {
        checks().fault(std::string(caller) + " on the descriptor's parameter '" + p->name + "'");
        return kOfxStatErrBadHandle;
    }
    if (host_state().rendering) {
        checks().fault(std::string(caller) + " on '" + p->name + "' inside the render action");
        return kOfxStatFailed;
    }
    if (is(p->type, kOfxParamTypeString)) {
        const char* v = va_arg(args, const char*);
        if (!v) return kOfxStatErrValue;
        p->text = v;
        return kOfxStatOK;
    }
    const int n = value_count(p->type);
    if (n == 0) return kOfxStatErrBadHandle;
    for (int k = 0; k < n; ++k) p->value[k] = integer_valued(p->type) ? va_arg(args, int) : va_arg(args, double);
    return kOfxStatOK;
}

OfxStatus get_value_v(OfxParamHandle h, ...)
{
    Param* p = param_of(h, "paramGetValue");
    if (!p) return kOfxStatErrBadHandle;
    std::va_list args;
    va_start(args, h);
    OfxStatus st = get_value(p, "paramGetValue", args);
    va_end(args);
    return st;
}

OfxStatus get_value_at_time(OfxParamHandle h, OfxTime time, ...)
{
    Param* p = param_of(h, "paramGetValueAtTime");
    if (!p) return kOfxStatErrBadHandle;
    std::va_list args;
    va_start(args, time);
    OfxStatus st = get_value(p, "paramGetValueAtTime", args);
    va_end(args);
    return st;
}

OfxStatus get_derivative(OfxParamHandle h, OfxTime, ...) { return param_of(h, "paramGetDerivative") ? kOfxStatErrUnsupported : kOfxStatErrBadHandle; }
OfxStatus get_integral(OfxParamHandle h, OfxTime, OfxTime, ...) { return param_of(h, "paramGetIntegral") ? kOfxStatErrUnsupported : kOfxStatErrBadHandle; }

OfxStatus set_value_v(OfxParamHandle h, ...)
{
    Param* p = param_of(h, "paramSetValue");
    if (!p) return kOfxStatErrBadHandle;
    std::va_list args;
    va_start(args, h);
    OfxStatus st = set_value(p, "paramSetValue", args);
    va_end(args);
    return st;
}

OfxStatus set_value_at_time(OfxParamHandle h, OfxTime time, ...)
{
    Param* p = param_of(h, "paramSetValueAtTime");
    if (!p) return kOfxStatErrBadHandle;
    std::va_list args;
    va_start(args, time);
    OfxStatus st = set_value(p, "paramSetValueAtTime", args);
    va_end(args);
    return st;
}

OfxStatus num_keys(OfxParamHandle h, unsigned* n)
{
    if (!param_of(h, "paramGetNumKeys")) return kOfxStatErrBadHandle;
    if (n) *n = 0;  // nothing animates here
    return kOfxStatOK;
}
OfxStatus key_time(OfxParamHandle h, unsigned, OfxTime*) { return param_of(h, "paramGetKeyTime") ? kOfxStatErrBadIndex : kOfxStatErrBadHandle; }
OfxStatus key_index(OfxParamHandle h, OfxTime, int, int*) { return param_of(h, "paramGetKeyIndex") ? kOfxStatFailed : kOfxStatErrBadHandle; }
OfxStatus delete_key(OfxParamHandle h, OfxTime) { return param_of(h, "paramDeleteKey") ? kOfxStatErrBadIndex : kOfxStatErrBadHandle; }
OfxStatus delete_all(OfxParamHandle h) { return param_of(h, "paramDeleteAllKeys") ? kOfxStatOK : kOfxStatErrBadHandle; }
OfxStatus copy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) { return kOfxStatErrUnsupported; }
OfxStatus edit_begin(OfxParamSetHandle h, const char*) { return set_of(h, "paramEditBegin") ? kOfxStatOK : kOfxStatErrBadHandle; }
OfxStatus edit_end(OfxParamSetHandle h) { return set_of(h, "paramEditEnd") ? kOfxStatOK : kOfxStatErrBadHandle; }

const OfxParameterSuiteV1 kSuite = {
    param_define,  param_get_handle, param_set_props, param_props, get_value_v, get_value_at_time,
    get_derivative, get_integral,    set_value_v,     set_value_at_time, num_keys, key_time,
    key_index,     delete_key,       delete_all,      copy,        edit_begin,  edit_end,
};

// ---- values from the command line --------------------------------------

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, sep)) out.push_back(part);
    if (!text.empty() && text.back() == sep) out.emplace_back();
    return out;
}

bool number(const std::string& text, double& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(out);
}

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string fmt(double v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

std::string choice_from_text(Param& p, const std::string& text)
{
    const Property* opts = p.props->find(kOfxParamPropChoiceOption);
    const std::vector<std::string> options = opts ? opts->s : std::vector<std::string>{};
    for (std::size_t k = 0; k < options.size(); ++k)
        if (lower(options[k]) == lower(text)) {
            p.value[0] = static_cast<double>(k);
            return {};
        }
    double v;
    if (number(text, v) && v == std::floor(v) && v >= 0 && v < static_cast<double>(options.size())) {
        p.value[0] = v;
        return {};
    }
    std::string list;
    for (std::size_t k = 0; k < options.size(); ++k) list += (k ? ", " : "") + std::to_string(k) + " " + options[k];
    return "'" + text + "' is no option of " + p.name + ": give one of " + list;
}

std::string colour_from_text(Param& p, const std::string& text, int n)
{
    std::vector<double> v;
    if (!text.empty() && text[0] == '#') {
        const std::string hex = text.substr(1);
        const bool ok = (hex.size() == 6 || (n == 4 && hex.size() == 8)) &&
                        hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        if (ok)
            for (std::size_t k = 0; k < hex.size(); k += 2)
                v.push_back(std::strtol(hex.substr(k, 2).c_str(), nullptr, 16) / 255.0);
    } else {
        for (const std::string& part : split(text, ',')) {
            double d;
            if (!number(part, d) || d < 0 || d > 1) {
                v.clear();
                break;
            }
            v.push_back(d);
        }
        if (static_cast<int>(v.size()) != n && !(n == 4 && v.size() == 3)) v.clear();
    }
    if (v.empty())
        return "'" + text + "' is no colour for " + p.name + ": give " + (n == 4 ? "#rrggbb[aa] or r,g,b[,a]" : "#rrggbb or r,g,b") +
               " with each channel 0 to 1";
    if (n == 4 && v.size() == 3) v.push_back(1);
    for (int k = 0; k < n; ++k) p.value[k] = v[k];
    return {};
}

}  // namespace

const OfxParameterSuiteV1* parameter_suite() { return &kSuite; }

std::string set_from_text(Param& p, const std::string& text)
{
    const int n = value_count(p.type);
    if (is(p.type, kOfxParamTypeString)) {
        p.text = text;
        return {};
    }
    if (is(p.type, kOfxParamTypeChoice)) return choice_from_text(p, text);
    if (is(p.type, kOfxParamTypeBoolean)) {
        const std::string t = lower(text);
        if (t == "on" || t == "true" || t == "1") p.value[0] = 1;
        else if (t == "off" || t == "false" || t == "0") p.value[0] = 0;
        else return "'" + text + "' is no value for the check box " + p.name + ": give on, off, true, false, 1 or 0";
        return {};
    }
    if (is(p.type, kOfxParamTypeRGB) || is(p.type, kOfxParamTypeRGBA)) return colour_from_text(p, text, n);
    if (n == 0) return p.name + " is a parameter without a value";
    const std::vector<std::string> parts = split(text, ',');
    std::vector<double> v;
    for (const std::string& part : parts) {
        double d;
        if (!number(part, d) || (integer_valued(p.type) && d != std::floor(d))) break;
        v.push_back(d);
    }
    const bool whole = integer_valued(p.type);
    if (static_cast<int>(v.size()) != n || parts.size() != v.size())
        return "'" + text + "' is no value for " + p.name + ": give " + std::to_string(n) + (whole ? " integer" : " number") +
               (n > 1 ? "s separated by commas" : "");
    for (int k = 0; k < n; ++k) {
        const double lo = whole ? p.props->get_int(kOfxParamPropMin, k, -2147483647 - 1)
                                : p.props->get_double(kOfxParamPropMin, k, -HUGE_VAL);
        const double hi = whole ? p.props->get_int(kOfxParamPropMax, k, 2147483647)
                                : p.props->get_double(kOfxParamPropMax, k, HUGE_VAL);
        if (v[k] < lo || v[k] > hi)
            return p.name + " " + fmt(v[k]) + " is out of range: valid values are " + fmt(lo) + " to " + fmt(hi);
    }
    for (int k = 0; k < n; ++k) p.value[k] = v[k];
    return {};
}

}  // namespace velto::ofxhost
