#include "payload/extraction_worker.h"

#include <cstring>
#include <memory>

#include "payload/image_format.h"
#include "payload/packed_payload.h"
#include "payload/update_rules.h"
#include "platform/platform.h"
#include "unpack/unpack_payload.h"

namespace tavo {
namespace {

// The packed bytes handed to the decoder piece by piece. The pages behind
// each piece are given back as it goes: the decoder reads them once, and the
// whole payload resident beside the image would only raise the peak. Each
// release starts where the last one's whole pages ended, so every page is
// handed back once, and a page cut by a piece's end once the next makes it
// whole.
struct EmbeddedPayload {
  const std::uint8_t* released;
  const std::uint8_t* next;
  const std::uint8_t* end;
};

std::size_t ReadEmbeddedPayload(void* context, std::uint8_t* buffer, std::size_t capacity) {
  auto& payload = *static_cast<EmbeddedPayload*>(context);
  const auto left = static_cast<std::size_t>(payload.end - payload.next);
  const std::size_t count = left < capacity ? left : capacity;
  std::memcpy(buffer, payload.next, count);
  payload.next += count;
  payload.released += platform::ReleaseReadOnlyPages(
      payload.released, static_cast<std::size_t>(payload.next - payload.released));
  return count;
}

ExtractReport Ended(ExtractOutcome outcome) {
  ExtractReport report;
  report.outcome = outcome;
  return report;
}

}  // namespace

OutputReport CountPlacedBytes(const ProgressReport& progress) {
  // Only the size of each range counts here.
  return {[](void* context, const std::uint8_t*, std::uint32_t count) {
            const auto& report = *static_cast<const ProgressReport*>(context);
            if (report) report(count);
          },
          const_cast<ProgressReport*>(&progress)};
}

ExtractReport RunExtraction(const ExtractionJob& job,
                            const CallbackRef<void(std::uint32_t total)>& started,
                            const ProgressReport& progress) {
  // A record whose packed size disagrees with the bytes it occupies would
  // send the decoder past them; an unpacked size below the header size or
  // from 2 GiB on would make the progress total zero or wrap. Either way the
  // record is damaged, and so is a missing one.
  PackedPayloadView record;
  if (ReadPackedPayload(job.record, job.recordSize, record) != PayloadFault::None) {
    return Ended(ExtractOutcome::DataError);
  }
  const std::uint32_t unpackedSize = record.unpackedSize;
  if (started) started(ExtractionWork(unpackedSize));

  // Without the image block or the decoder's memory nothing can be checked,
  // and nothing is started. The payload may well be sound, so the user is
  // told that memory ran out (a 32-bit installer's address space does long
  // before the machine's memory), not that the payload is damaged. A stream
  // the decoder itself finds damaged is a data error, as a failed check is.
  std::unique_ptr<std::uint8_t[], void (*)(void*)> block(
      static_cast<std::uint8_t*>(platform::AllocateBlock(unpackedSize)), platform::FreeBlock);
  EmbeddedPayload source{record.packedBytes, record.packedBytes,
                         record.packedBytes + record.packedSize};
  const int decoded = block ? UnpackPayloadFrom(ReadEmbeddedPayload, &source, block.get(),
                                                block.get() + unpackedSize,
                                                CountPlacedBytes(progress))
                            : kUnpackNoMemory;
  if (decoded == kUnpackNoMemory) return Ended(ExtractOutcome::OutOfMemory);
  if (decoded == kUnpackDamaged) return Ended(ExtractOutcome::DataError);

  UpdateRules rules;
  return ExtractImageEntries(block.get(), unpackedSize, job.workFolder, progress,
                             [&rules](const ImageEntry& entry, const char* path) {
                               return rules.AfterEntryWritten(entry.name, path);
                             });
}

}  // namespace tavo
