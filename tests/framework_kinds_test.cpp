// The framework's table of kinds (registration and stamp text) against the
// host's table: both name the same kinds, in the same order, so a kind added
// to one and not the other fails here.
#include <gtest/gtest.h>

#include <vector>

#include "param_kinds.h"
#include "velto_ae_kinds.h"

TEST(FrameworkKinds, NameTheKindsTheHostNames)
{
    std::vector<PF_ParamType> framework;
    for (int i = 0; i < nr_ae_kind_count(); ++i) framework.push_back(nr_ae_kind_at(i));
    EXPECT_EQ(framework, velto::host::known_kinds());
    EXPECT_EQ(nr_ae_kind_at(nr_ae_kind_count()), -1);
}
