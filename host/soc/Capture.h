#pragma once
// What the host's encoders may ask of its cameras.

#include "mpp_comm/soc_common.h"

#include <memory>
#include <string>

namespace soc {

// The name of the camera whose capture buffer holds the frame ("FRONT",
// "REAR", ...), or an empty text for a frame that is no capture buffer.
std::string CaptureLabel(const VIDEO_FRAME_INFO_S& frame);

// An encoder's reference to the capture buffer of a frame its sender holds,
// as a hardware encoder reads the picture where the camera put it: the
// buffer is not written again until the reference goes, however soon the
// sender releases the frame. Null for a frame that is no capture buffer.
std::shared_ptr<void> ReferenceCapture(const VIDEO_FRAME_INFO_S& frame);

} // namespace soc
