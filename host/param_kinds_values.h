// The host's table of kinds, its checks and picks: the registration checks,
// the in-range check, how a test picks a value and how a report shows it,
// kind by kind (param_kinds_values.cpp), for the table in param_kinds.cpp.
#pragma once

#include <string>
#include <vector>

#include "param_kinds.h"

namespace velto::host::kind_values {

std::vector<std::string> no_row_problems(const Param&);
std::vector<std::string> unknown_row_problems(const Param& p);
std::string no_value_problem(const Param&);
std::string no_shown(const Param&);
std::vector<std::string> slider_rows(const Param& p);
std::string slider_value(const Param& p);
void slider_pick(Param& p, Pick pick, const Random& random, int, int);
std::string slider_shown(const Param& p);
std::vector<std::string> fixed_rows(const Param& p);
std::string fixed_value(const Param& p);
void fixed_pick(Param& p, Pick pick, const Random& random, int, int);
std::string fixed_shown(const Param& p);
std::vector<std::string> float_rows(const Param& p);
std::string float_value(const Param& p);
void float_pick(Param& p, Pick pick, const Random& random, int, int);
std::string float_shown(const Param& p);
std::vector<std::string> angle_rows(const Param& p);
void angle_pick(Param& p, Pick pick, const Random& random, int, int);
std::string angle_shown(const Param& p);
std::vector<std::string> checkbox_rows(const Param& p);
std::string checkbox_value(const Param& p);
void checkbox_pick(Param& p, Pick pick, const Random& random, int, int);
std::string checkbox_shown(const Param& p);
void colour_pick(Param& p, Pick pick, const Random& random, int, int);
std::string colour_shown(const Param& p);
void point_pick(Param& p, Pick pick, const Random& random, int width, int height);
std::string point_shown(const Param& p);
std::vector<std::string> popup_rows(const Param& p);
std::string popup_value(const Param& p);
void popup_pick(Param& p, Pick pick, const Random& random, int, int);
std::string popup_shown(const Param& p);

}  // namespace velto::host::kind_values
