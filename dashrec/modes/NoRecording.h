#pragma once
// The media engine's callbacks for a mode that runs the cameras and records
// nothing: no file to name, and its errors and motion let go.

#include "bmworks/bmworks.h"

#include <string>

namespace vk {

inline char* NoFileName(CameraPosition, RecordType)
{
    return nullptr;
}

inline void IgnoreError(CameraPosition, RecordType, BmError, std::string)
{
}

inline void IgnoreMotion(CameraPosition, int)
{
}

} // namespace vk
