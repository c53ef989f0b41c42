// The residuals of a run of multimedia bytes, found a channel and 32 samples
// at a time rather than byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unpack/unpack_state.h"

namespace tavo::packer {

// The residuals EncodeAudioByte would give for data[0..n), byte i in channel
// (channel + i) mod channels, written to residuals; the predictors,
// lastAudioDelta and channel end as it would leave them.
//
// A byte's step (its change from the channel's last byte) and every term the
// prediction weighs follow from the bytes alone; only the weights depend on
// earlier residuals, and they change once per 32 samples of a channel. So
// each channel's samples are taken 32 at a time, without the chain from one
// byte's prediction to the next that the byte-by-byte step waits on.
void EncodeAudioRun(ChannelPredictor* predictors, int channels, std::uint32_t& channel,
                    std::int32_t& lastAudioDelta, const std::uint8_t* data, std::size_t n,
                    std::uint8_t* residuals);

}  // namespace tavo::packer
