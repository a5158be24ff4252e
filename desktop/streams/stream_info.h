#pragma once
// The StreamInfo of one stream map entry. The caller holds the stream map's
// lock; the buffer's lock is taken inside for the buffered length, and a
// recorder child that has ended may have its exit recorded.
#include <cstdint>

#include "desktop/stream_entry.h"
#include "engine/records.h"

namespace kv {

StreamInfo stream_info(std::uint32_t id, StreamEntry& entry);

}  // namespace kv
