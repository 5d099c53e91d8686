// The parameters' help lines, told to a host that offers our help suite: a
// bundle exports only its listed names, so a host that loads it cannot read
// the effect's table itself.
#include "velto_ae_hooks.h"
#include "velto_ext_suite.h"

extern "C" void nr_ae_tell_param_help(PF_InData* in_data, const ns_ae_filter_context* c)
{
    // A quiet probe, as for the row suite: a host without the suite (or
    // without a basic suite) gets no message, no flag and no further call.
    SPBasicSuite* bsuite = in_data->pica_basicP;
    if (!c || !bsuite || !bsuite->AcquireSuite) return;
    const void* suite = nullptr;
    bsuite->AcquireSuite(kVeltoHelpSuite, kVeltoHelpSuiteVersion1, &suite);
    if (!suite) return;
    const VeltoHelpSuite1* help = static_cast<const VeltoHelpSuite1*>(suite);
    // A refused line only leaves that parameter without help: parameter
    // setup has succeeded, and help is no reason to fail it.
    for (A_long index = 1; help->set_param_help && index < c->paramCount && index < NS_AE_MAX_PARAMS; ++index) {
        const char* line = ns_ae_help_line(g_help, c->paramIndexToId[index]);
        if (line) help->set_param_help(in_data->effect_ref, index, line);
    }
    // The basic suite may be gone by now (a host that withdraws it while a
    // suite is out); then there is nothing to release it through.
    bsuite = in_data->pica_basicP;
    if (bsuite && bsuite->ReleaseSuite) bsuite->ReleaseSuite(kVeltoHelpSuite, kVeltoHelpSuiteVersion1);
}
