#include "payload/extraction_worker.h"

#include <cstring>
#include <memory>
#include <new>

#include "payload/extract_entries.h"
#include "payload/image_format.h"
#include "payload/packed_payload.h"
#include "payload/update_rules.h"
#include "platform/platform.h"
#include "progress/progress_meter.h"
#include "resources/resource_ids.h"
#include "startup/process_state.h"
#include "unpack/unpack_payload.h"

namespace tavo {

const std::uint8_t* PayloadRecord = nullptr;
std::size_t PayloadRecordSize = 0;

namespace {

constexpr std::size_t kMessageSize = 1024;

constexpr std::uint32_t kWmNull = 0x0000;

// EndDialog from this thread only marks the dialog as ended; its loop on the
// main thread notices at its next message, so one is sent to wake it.
void EndDialogFromWorker() {
  platform::EndDialog(ProgressDialog, 1);
  platform::PostMessageA(ProgressDialog, kWmNull, 0, 0);
}

// The packed bytes handed to the decoder piece by piece. The pages behind
// each piece are given back as it goes: the decoder reads them once, and the
// whole payload resident beside the image would only raise the peak.
struct EmbeddedPayload {
  const std::uint8_t* begin;
  const std::uint8_t* next;
  const std::uint8_t* end;
};

std::size_t ReadEmbeddedPayload(void* context, std::uint8_t* buffer, std::size_t capacity) {
  auto& payload = *static_cast<EmbeddedPayload*>(context);
  const auto left = static_cast<std::size_t>(payload.end - payload.next);
  const std::size_t count = left < capacity ? left : capacity;
  std::memcpy(buffer, payload.next, count);
  payload.next += count;
  // Always from the start: a page cut by an earlier piece's end is whole now.
  platform::ReleaseReadOnlyPages(payload.begin, static_cast<std::size_t>(payload.next - payload.begin));
  return count;
}

void ShowError(const char* text) {
  platform::MessageBoxA(ProgressDialog, text, kCaption, platform::kMbOk | platform::kMbIconError);
}

void EndWithDataError() {
  char text[kStringBufferSize] = {};
  platform::LoadStringA(ProgramInstance, TAVO_IDS_DATA_ERROR, text, kStringBufferSize);
  ShowError(text);
  ExtractionResult.exchange(-1);
  EndDialogFromWorker();
}

void EndWithWriteError(const std::string& path) {
  char head[kStringBufferSize] = {};
  char tail[kStringBufferSize] = {};
  platform::LoadStringA(ProgramInstance, TAVO_IDS_WRITE_ERROR_HEAD, head, kStringBufferSize);
  platform::LoadStringA(ProgramInstance, TAVO_IDS_WRITE_ERROR_TAIL, tail, kStringBufferSize);
  char text[kMessageSize] = {};
  std::strncat(text, head, kMessageSize - 1);
  std::strncat(text, path.c_str(), kMessageSize - 1 - std::strlen(text));
  std::strncat(text, tail, kMessageSize - 1 - std::strlen(text));
  ShowError(text);
  ExtractionResult.exchange(-1);
  EndDialogFromWorker();
}

}  // namespace

std::uint32_t TAVO_CALLBACK ExtractionWorker(void*) {
  platform::WindowHandle meterWindow = platform::GetDlgItem(ProgressDialog, TAVO_IDC_METER);
  // A record whose packed size disagrees with the bytes it occupies would
  // send the decoder past them; an unpacked size below the header size or
  // from 2 GiB on would make the meter's 100 % zero or wrap. Either way the
  // record is damaged, and so is a missing one.
  PackedPayloadView record;
  if (ReadPackedPayload(PayloadRecord, PayloadRecordSize, record) != PayloadFault::None) {
    EndWithDataError();
    return 0;
  }
  const std::uint32_t unpackedSize = record.unpackedSize;
  const std::uint8_t* packed = record.packedBytes;
  ProgressMeter meter;
  SetUpMeter(meter, unpackedSize, meterWindow);
  ActiveMeter = &meter;

  // Without the image block or the decoder's window nothing can be checked:
  // report the payload as unusable, so that nothing is started.
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[unpackedSize]);
  EmbeddedPayload source{packed, packed, packed + record.packedSize};
  if (!block || UnpackPayloadFrom(ReadEmbeddedPayload, &source, block.get(),
                                  block.get() + unpackedSize) == 0) {
    block.reset();
    EndWithDataError();
    ActiveMeter = nullptr;
    return 0;
  }

  UpdateRules rules;
  const ExtractReport report = ExtractImageEntries(
      block.get(), unpackedSize, WorkFolder, meter,
      [&rules](const ImageEntry& entry, const char* path) {
        return rules.AfterEntryWritten(entry.name, path);
      });
  ActiveMeter = nullptr;

  switch (report.outcome) {
    case ExtractOutcome::Completed:
      ExtractionResult.exchange(1);
      block.reset();
      platform::PostMessageA(ProgressDialog, platform::kWmCommand, 1, 0);
      break;
    case ExtractOutcome::Stopped:
      ExtractionResult.exchange(1);
      block.reset();
      platform::EndDialog(ProgressDialog, 1);
      platform::PostMessageA(ProgressDialog, platform::kWmCommand, 1, 0);
      break;
    case ExtractOutcome::DataError:
      EndWithDataError();
      break;
    case ExtractOutcome::WriteError:
      EndWithWriteError(report.path);
      break;
  }
  return 0;
}

}  // namespace tavo
