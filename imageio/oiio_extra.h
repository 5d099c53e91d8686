// Inside the OpenImageIO module: the attributes of a file read that have
// no field in ImageMetadata, as the bytes an Image carries between the
// processes that read and write files.
#pragma once

#include <OpenImageIO/paramlist.h>

#include <string>

namespace velto::imageio {

// Each attribute as its name, type, count and values; strings as text.
std::string save_attributes(const OIIO::ParamValueList& list);
// Throws FileError on bytes save_attributes did not make.
OIIO::ParamValueList load_attributes(const std::string& bytes);

}  // namespace velto::imageio
