#include "supervisor/log_tail.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "supervisor/constants.h"

namespace halvane::supervisor {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// The offset at which the last LOG_TAIL_LINES lines of the file begin: just
// after the LOG_TAIL_LINES-th LF from the end, not counting an LF that is the
// file's last byte (it ends the last line rather than starting a new one).
// Decoding from just after an LF gives exactly the tail of decoding the whole
// file, since no invalid sequence spans an ASCII byte.
Result<uint64_t> tail_start(const platform::File& file, uint64_t size) {
  if (size == 0) return uint64_t{0};
  uint64_t end = size;
  auto last = platform::read_at(file, size - 1, 1);
  if (!last) return last.error();
  if (last->size() == 1 && (*last)[0] == '\n') end = size - 1;

  std::size_t found = 0;
  while (end > 0) {
    const uint64_t begin = end > kChunk ? end - kChunk : 0;
    auto chunk = platform::read_at(file, begin, static_cast<std::size_t>(end - begin));
    if (!chunk) return chunk.error();
    // The file shrank under us: start from the beginning and let the forward
    // read take what is there.
    if (chunk->size() != end - begin) return uint64_t{0};
    for (std::size_t i = chunk->size(); i > 0; --i) {
      if ((*chunk)[i - 1] == '\n' && ++found == LOG_TAIL_LINES) return begin + i;
    }
    end = begin;
  }
  return uint64_t{0};
}

// Reads from `offset` to whatever end the file has by the last read.
Result<std::string> read_from(const platform::File& file, uint64_t offset, uint64_t size_hint) {
  std::string content;
  std::size_t want = size_hint > offset ? static_cast<std::size_t>(size_hint - offset) : 0;
  for (;;) {
    want = std::max(want, kChunk);
    auto part = platform::read_at(file, offset + content.size(), want);
    if (!part) return part.error();
    const bool at_end = part->size() < want;
    if (content.empty()) {
      content = std::move(*part);
    } else {
      content += *part;
    }
    if (at_end) return content;
    want = kChunk;
  }
}

std::string last_lines(std::string_view text) {
  // [begin, end) of each line, the LF and one CR before it excluded.
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t lf = text.find('\n', begin);
    if (lf == std::string_view::npos) {
      lines.emplace_back(begin, text.size());
      break;
    }
    std::size_t end = lf;
    if (end > begin && text[end - 1] == '\r') --end;
    lines.emplace_back(begin, end);
    begin = lf + 1;
  }
  const std::size_t skip = lines.size() > LOG_TAIL_LINES ? lines.size() - LOG_TAIL_LINES : 0;
  std::string out;
  for (std::size_t i = skip; i < lines.size(); ++i) {
    if (i > skip) out.push_back('\n');
    out.append(text.substr(lines[i].first, lines[i].second - lines[i].first));
  }
  return out;
}

}  // namespace

std::string read_log_tail(const platform::Folder& data_folder) {
  try {
    auto file = data_folder.open_read(kEngineLogFile);
    if (!file) return {};
    auto size = platform::file_size(*file);
    if (!size) return {};
    auto start = tail_start(*file, *size);
    if (!start) return {};
    auto content = read_from(*file, *start, *size);
    if (!content) return {};
    file->close();
    return last_lines(platform::utf8_lossy(*content));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace halvane::supervisor
