// The host's suites as the framework acquires and releases them, and the
// parameter-utility suite, which enables and disables controls, held
// through a parameter-UI update.
#include "velto_ae_suites.h"

#include <cstring>

namespace {

// The parameter-utility suite through one parameter-UI update: the first
// control the update enables or disables acquires it, the others use it,
// and the update releases it once when it ends, so a host sees one
// acquire and one release an update instead of a pair a control, and the
// same PF_UpdateParamUI calls. A host that refuses the suite is asked again
// by each control, as without holding. Module-wide, like the context: one
// command runs at a time.
struct HeldParamUtils {
    PF_InData* update = nullptr;  // the update's in_data while it runs
    void* suite = nullptr;
};
HeldParamUtils gParamUtils;

// A suite is held only while the host's basic suite can release it; one
// left without it is released (and the failure said) where a control
// would have released it.
bool can_release(const PF_InData* in_data)
{
    return in_data->pica_basicP && in_data->pica_basicP->ReleaseSuite;
}

void release_held_param_utils(PF_InData* in_data, PF_OutData* out_data)
{
    if (!gParamUtils.suite) return;
    gParamUtils.suite = nullptr;
    nr_ae_release_suite(in_data, out_data, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1, "kPFParamUtilsSuite");
}

void* held_param_utils(PF_InData* in_data, PF_OutData* out_data)
{
    if (gParamUtils.update != in_data || !gParamUtils.suite) return nullptr;
    if (can_release(in_data)) return gParamUtils.suite;
    release_held_param_utils(in_data, out_data);
    return nullptr;
}

bool hold_param_utils(PF_InData* in_data, void* suite)
{
    if (gParamUtils.update != in_data || !can_release(in_data)) return false;
    gParamUtils.suite = suite;
    return true;
}

}  // namespace

void nr_ae_param_ui_begin(PF_InData* in_data) { gParamUtils = HeldParamUtils{in_data, nullptr}; }

void nr_ae_param_ui_end(PF_InData* in_data, PF_OutData* out_data)
{
    release_held_param_utils(in_data, out_data);
    gParamUtils = HeldParamUtils{};
}

extern "C" {

PF_Err nr_ae_acquire_suite(PF_InData* in_data, PF_OutData* out_data, const char* name,
                           A_long version, const char* suiteName, void** suite)
{
    PF_Err err = PF_Err_NONE;
    SPBasicSuite* bsuite = in_data->pica_basicP;
    // A basic suite without its callback is no basic suite.
    if (bsuite && bsuite->AcquireSuite) {
        // Success is a suite pointer, whatever AcquireSuite answered.
        bsuite->AcquireSuite(name, version, const_cast<const void**>(suite));
        if (!*suite) err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
        err = PF_Err_BAD_CALLBACK_PARAM;
    }
    if (err) nr_ae_report(in_data, out_data, "could not acquire %s", suiteName ? suiteName : "(suite)");
    return err;
}

PF_Err nr_ae_release_suite(PF_InData* in_data, PF_OutData* out_data, const char* name,
                           A_long version, const char* suiteName)
{
    PF_Err err = PF_Err_NONE;
    SPBasicSuite* bsuite = in_data->pica_basicP;
    if (bsuite && bsuite->ReleaseSuite) {
        bsuite->ReleaseSuite(name, version);
    } else {
        err = PF_Err_BAD_CALLBACK_PARAM;
    }
    if (err) {
        nr_ae_report(in_data, out_data, "could not release %s",
                     suiteName ? suiteName : "Not able to release AEFX Suite.");
    }
    return err;
}

void nr_ae_enable_parameter(PF_InData* in_data, PF_OutData* out_data, ns_ae_filter_context* c,
                            int paramID, int enabled)
{
    // An id outside the effect's range, or one the host gave no record
    // for, names no parameter: nothing to enable, and nothing is asked of
    // the host.
    if (!c || paramID < 0 || paramID >= NS_AE_MAX_PARAMS || !c->params || !c->params[paramID]) return;
    void* suite = held_param_utils(in_data, out_data);
    if (!suite && nr_ae_acquire_suite(in_data, out_data, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1,
                                      "kPFParamUtilsSuite", &suite))
        return;
    PF_ParamIndex index = c->paramIdToIndex[paramID];
    // The host's own record is not modified: the update goes out on a copy.
    PF_ParamDef p;
    std::memcpy(&p, c->params[paramID], sizeof p);
    if (enabled) {
        p.ui_flags &= ~PF_PUI_DISABLED;
    } else {
        p.ui_flags |= PF_PUI_DISABLED;
    }
    static_cast<PF_ParamUtilsSuite1*>(suite)->PF_UpdateParamUI(in_data->effect_ref, index, &p);
    if (!hold_param_utils(in_data, suite))
        nr_ae_release_suite(in_data, out_data, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1,
                            "kPFParamUtilsSuite");
}

}  // extern "C"
