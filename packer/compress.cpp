#include "packer/compress.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "packer/audio_coder.h"
#include "packer/audio_detect.h"
#include "packer/block_writer.h"
#include "packer/each_index.h"
#include "packer/lazy_parser.h"
#include "packer/level_params.h"
#include "packer/optimal_parser.h"
#include "packer/scramble.h"

namespace tavo::packer {
namespace {

// Ordinary data is parsed in segments of this many input bytes at the fast
// levels; each segment either joins the open block or starts a new one,
// whichever is smaller.
constexpr std::size_t kSegmentBytes = 1 << 16;
// The upper levels add their parses to the blocks in pieces of this many
// input bytes, so tables can change often where the data does.
constexpr std::size_t kSplitBytes = 1 << 13;

class Compressor {
 public:
  Compressor(const std::uint8_t* data, std::size_t size, const CompressOptions& options)
      : data_(data), size_(size), options_(options), params_(ParamsFor(options.level)) {}

  std::vector<PackedBytes> Run() {
    StreamScrambler scrambler;
    if (options_.storedOut) {
      stream_.out.SendFullPieces([&](PackedBytes& full) {
        scrambler.Scramble(full);
        options_.storedOut(full);
      });
    }
    std::size_t pos = 0;
    for (const AudioRange& range : options_.audio) {
      CodeOrdinary(pos, range.begin);
      audio_.Code(data_, size_, range, [this](std::size_t done) { Report(done); });
      pos = range.end;
    }
    CodeOrdinary(pos, size_);
    if (!stream_.wroteDefinition) blocks_.Write({}, false);  // an empty input still has its tables
    std::vector<PackedBytes> pieces = stream_.out.FinishPieces();
    for (PackedBytes& piece : pieces) scrambler.Scramble(piece);
    if (!options_.storedOut) return pieces;
    for (const PackedBytes& piece : pieces) options_.storedOut(piece);
    return {};
  }

 private:
  void CodeOrdinary(std::size_t pos, std::size_t end) {
    if (params_.passes != 0) {
      CodeOrdinaryOptimal(pos, end);
    } else {
      if (!lazy_) lazy_ = std::make_unique<LazyParser>(data_, size_, params_);
      std::vector<Token> segment;
      while (pos < end) {
        const std::size_t segmentEnd = std::min(end, pos + kSegmentBytes);
        segment.clear();
        lazy_->Parse(pos, segmentEnd, blocks_.Costs(), segment);
        blocks_.Add(segment);
        pos = segmentEnd;
        Report(pos);
      }
    }
    blocks_.Flush(end < size_);
  }

  // The finder runs through the units in order; any thread parses a unit
  // whose matches are ready; the units are then added to the blocks in
  // order. Only the thread count changes with the machine, never the output.
  void CodeOrdinaryOptimal(std::size_t pos, std::size_t end) {
    if (!tree_) tree_ = std::make_unique<TreeMatchFinder>(data_, size_, params_.depth);
    std::vector<std::unique_ptr<Unit>> units;
    for (std::size_t p = pos; p < end; p += kUnitBytes) {
      units.push_back(std::make_unique<Unit>());
      units.back()->begin = p;
      units.back()->end = std::min(end, p + kUnitBytes);
    }
    const std::size_t n = units.size();
    const int threads = static_cast<int>(std::min<std::size_t>(ThreadCount(options_.threads), n));
    // Units found but not yet added to the blocks, at most: bounds memory.
    const std::size_t ahead = static_cast<std::size_t>(threads) + 2;

    enum class Task { Wait, Emit, Find, Parse };
    std::mutex mutex;
    std::condition_variable changed;
    // Match arrays of parsed units, kept for the next units: reusing them
    // spares the system fresh pages for every unit.
    std::vector<Unit> spare;
    std::size_t found = 0, emitted = 0, nextParse = 0;
    std::vector<char> parsed(n, 0);
    bool finding = false, emitting = false;
    std::exception_ptr failure;

    // Under the lock: the next task, in order of urgency, and its unit.
    auto next = [&](std::size_t& k) {
      if (!emitting && parsed[emitted]) {
        emitting = true;
        k = emitted;
        return Task::Emit;
      }
      if (!finding && found < n && found < emitted + ahead) {
        finding = true;
        k = found;
        if (!spare.empty()) {
          units[k]->matches.swap(spare.back().matches);
          units[k]->matchStart.swap(spare.back().matchStart);
          units[k]->pairDistance.swap(spare.back().pairDistance);
          spare.pop_back();
        }
        return Task::Find;
      }
      if (nextParse < found) {
        k = nextParse++;
        return Task::Parse;
      }
      return Task::Wait;
    };

    auto work = [&] {
      UnitParser parser(data_, params_);
      std::unique_lock<std::mutex> lock(mutex);
      while (!failure && emitted < n) {
        std::size_t k = 0;
        const Task task = next(k);
        if (task == Task::Wait) {
          changed.wait(lock);
          continue;
        }
        lock.unlock();
        try {
          switch (task) {
            case Task::Emit:
              EmitUnit(*units[k]);
              units[k].reset();
              break;
            case Task::Find: GatherMatches(*tree_, *units[k], treeMisses_); break;
            default: parser.Parse(*units[k]); break;
          }
        } catch (...) {
          lock.lock();
          if (!failure) failure = std::current_exception();
          changed.notify_all();
          return;
        }
        lock.lock();
        if (task == Task::Emit) {
          emitting = false;
          emitted += 1;
        } else if (task == Task::Find) {
          finding = false;
          found += 1;
        } else {
          parsed[k] = 1;
          Unit& kept = spare.emplace_back();
          kept.matches.swap(units[k]->matches);
          kept.matchStart.swap(units[k]->matchStart);
          kept.pairDistance.swap(units[k]->pairDistance);
        }
        changed.notify_all();
      }
    };

    // Fewer threads than asked give the same output, only later.
    RunOnThreads(static_cast<unsigned>(threads), work);
    if (failure) std::rethrow_exception(failure);
  }

  // Adds a parsed unit to the blocks in pieces of kSplitBytes of input: finer
  // than the parse's segments, so that tables follow the data more closely.
  void EmitUnit(const Unit& unit) {
    std::size_t pos = unit.begin;
    std::vector<Token> piece;
    for (const std::vector<Token>& segment : unit.segments) {
      for (const Token& t : segment) {
        piece.push_back(t);
        const std::size_t next = pos + t.length;
        if (next / kSplitBytes != pos / kSplitBytes) {
          blocks_.Add(piece);
          piece.clear();
          Report(next);
        }
        pos = next;
      }
    }
    if (!piece.empty()) {
      blocks_.Add(piece);
      Report(unit.end);
    }
  }

  // Everything before done is coded: matches reach back at most one window
  // from what is still to come.
  void Report(std::size_t done) const {
    if (options_.progress) options_.progress(done);
    if (options_.inputDone && done > kWindowSize) options_.inputDone(done - kWindowSize);
  }

  const std::uint8_t* data_;
  std::size_t size_;
  const CompressOptions& options_;
  LevelParams params_;
  std::unique_ptr<LazyParser> lazy_;
  std::unique_ptr<TreeMatchFinder> tree_;
  std::uint32_t treeMisses_ = 0;
  PackedStream stream_;
  OrdinaryBlocks blocks_{stream_, data_};
  AudioCoder audio_{stream_};
};

void CheckRanges(const std::vector<AudioRange>& ranges, std::size_t size) {
  std::size_t end = 0;
  for (const AudioRange& r : ranges) {
    if (r.begin < end || r.end < r.begin || r.end > size || r.channels < 1 || r.channels > 4)
      throw std::invalid_argument("multimedia ranges must be sorted, disjoint, inside the input, 1..4 channels");
    end = r.end;
  }
}

}  // namespace

unsigned ThreadCount(unsigned wanted) {
  if (wanted != 0) return wanted;
  return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<PackedBytes> CompressImagePieces(const std::uint8_t* data,
                                                           std::size_t size,
                                                           const CompressOptions& options) {
  CheckRanges(options.audio, size);
  CompressOptions effective = options;
  if (options.audio.empty() && options.detectAudio) {
    effective.audio = FindAudioRanges(data, size, options.level, ThreadCount(options.threads));
  } else {
    effective.audio.clear();
    for (const AudioRange& r : options.audio)
      if (r.end > r.begin) effective.audio.push_back(r);
  }
  return Compressor(data, size, effective).Run();
}

std::vector<std::uint8_t> CompressImage(const std::uint8_t* data, std::size_t size,
                                        const CompressOptions& options) {
  return BitWriter::JoinPieces(CompressImagePieces(data, size, options));
}

}  // namespace tavo::packer
