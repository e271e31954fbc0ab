// Build-time generator of the program's embedded data.
//
//   embed_files assets <out.cpp> <dir>      every file below <dir>, each as a
//                                           Brotli stream (22-bit window),
//                                           keyed "/" + its relative path
//   embed_files raw <out.cpp> <function> <file>
//                                           one file's bytes unchanged
//   embed_files text <out.cpp> <namespace> <name> <file> [<name> <file>...]
//                                           each file's text unchanged, as a
//                                           std::string_view <name> of that
//                                           namespace
//
// The output is a C++ source file of constant data and one accessor.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& data) {
  BrotliEncoderState* s = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY);
  BrotliEncoderSetParameter(s, BROTLI_PARAM_LGWIN, 22);
  BrotliEncoderSetParameter(s, BROTLI_PARAM_SIZE_HINT, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 1024);
  size_t avail_in = data.size();
  const uint8_t* next_in = data.data();
  size_t avail_out = out.size();
  uint8_t* next_out = out.data();
  bool ok = BrotliEncoderCompressStream(s, BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out,
                                        &next_out, nullptr) &&
            BrotliEncoderIsFinished(s);
  BrotliEncoderDestroyInstance(s);
  if (!ok) throw std::runtime_error("brotli compression failed");
  out.resize(out.size() - avail_out);
  return out;
}

// A Brotli stream that stores `data` as it is: uncompressed meta-blocks
// (RFC 7932, 9.2), then an empty last meta-block. For data that is
// compressed already this costs a few bytes and decodes as a plain copy.
std::vector<uint8_t> store(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  uint64_t bits = 0;
  int nbits = 0;
  auto put = [&](uint64_t value, int count) {
    bits |= value << nbits;
    nbits += count;
    while (nbits >= 8) {
      out.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      nbits -= 8;
    }
  };
  auto flush_byte = [&] {
    if (nbits > 0) put(0, 8 - nbits);
  };
  put(1, 1);  // WBITS 22: "1" then 5 in three bits
  put(5, 3);
  constexpr size_t kMaxBlock = size_t{1} << 24;
  for (size_t off = 0; off < data.size(); off += kMaxBlock) {
    size_t len = std::min(kMaxBlock, data.size() - off);
    uint64_t mlen = len - 1;
    int nibbles = mlen < (1u << 16) ? 4 : mlen < (1u << 20) ? 5 : 6;
    put(0, 1);               // ISLAST
    put(nibbles - 4, 2);     // MNIBBLES
    put(mlen, 4 * nibbles);  // MLEN - 1
    put(1, 1);               // ISUNCOMPRESSED
    flush_byte();
    out.insert(out.end(), data.begin() + off, data.begin() + off + len);
  }
  put(1, 1);  // ISLAST
  put(1, 1);  // ISLASTEMPTY
  flush_byte();
  return out;
}

// The compressed stream, or the stored one when compression saves less than
// a twentieth: such files are compressed already, and decoding a stored
// stream is far cheaper.
std::vector<uint8_t> encode(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> compressed = compress(data);
  if (compressed.size() * 20 > data.size() * 19) return store(data);
  return compressed;
}

void emit_bytes(std::ostream& o, const std::string& name, const std::vector<uint8_t>& bytes) {
  o << "alignas(8) const uint8_t " << name << "[" << std::max<size_t>(bytes.size(), 1) << "] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) o << "\n ";
    o << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
  o << "\n};\n";
}

std::string cpp_string(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      r += buf;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

void write_if_changed(const fs::path& out, const std::string& text) {
  std::ifstream in(out, std::ios::binary);
  if (in) {
    std::string old(std::istreambuf_iterator<char>(in), {});
    if (old == text) return;
  }
  std::ofstream o(out, std::ios::binary);
  o << text;
  if (!o) throw std::runtime_error("cannot write " + out.string());
}

int assets(const fs::path& out, const fs::path& dir) {
  std::map<std::string, fs::path> files;  // ordered by key bytes
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string key = "/";
    key += fs::relative(e.path(), dir).generic_string();
    files[key] = e.path();
  }
  std::ostringstream o;
  o << "// Generated by embed_files from " << dir.filename().string()
    << "/; do not edit.\n#include <cstdint>\n#include <string_view>\n\n"
       "#include \"manifest/app_context.h\"\n\nnamespace halvane::manifest {\nnamespace {\n";
  size_t i = 0;
  for (const auto& [key, path] : files) {
    std::string name = "kAsset";
    name += std::to_string(i++);
    emit_bytes(o, name, encode(read_all(path)));
  }
  o << "const framework::AssetEntry kEntries[] = {\n";
  i = 0;
  for (const auto& [key, path] : files) {
    o << "  {std::string_view(" << cpp_string(key) << ", " << key.size() << "), {kAsset" << i
      << ", sizeof kAsset" << i << "}},\n";
    ++i;
  }
  o << "};\n}  // namespace\n\nframework::AssetTable embedded_asset_table() {\n"
       "  return framework::AssetTable{kEntries, {}, {}};\n}\n\n}  // namespace "
       "halvane::manifest\n";
  write_if_changed(out, o.str());
  return 0;
}

int raw(const fs::path& out, const std::string& function, const fs::path& file) {
  std::ostringstream o;
  o << "// Generated by embed_files from " << file.filename().string()
    << "; do not edit.\n#include <cstdint>\n#include <span>\n\nnamespace halvane::manifest {\n"
       "namespace {\n";
  emit_bytes(o, "kData", read_all(file));
  o << "}  // namespace\n\nstd::span<const uint8_t> " << function
    << "() { return kData; }\n\n}  // namespace halvane::manifest\n";
  write_if_changed(out, o.str());
  return 0;
}

int text(const fs::path& out, const std::string& space, char** pairs, int count) {
  std::ostringstream o;
  o << "// Generated by embed_files; do not edit.\n#include <cstdint>\n#include <string_view>\n\n"
       "namespace "
    << space << " {\nnamespace {\n";
  for (int i = 0; i < count; i += 2) {
    std::vector<uint8_t> bytes = read_all(pairs[i + 1]);
    // A string literal, line by line, so that the view below is a constant
    // and is set before any code runs.
    o << "const char kText" << i / 2 << "[] =";
    std::string line;
    for (size_t b = 0; b < bytes.size(); ++b) {
      line += static_cast<char>(bytes[b]);
      if (bytes[b] == '\n' || b + 1 == bytes.size()) {
        o << "\n    " << cpp_string(line);
        line.clear();
      }
    }
    o << (bytes.empty() ? " \"\";\n" : ";\n");
  }
  o << "}  // namespace\n\n";
  for (int i = 0; i < count; i += 2) {
    std::string data = "kText" + std::to_string(i / 2);
    o << "extern const std::string_view " << pairs[i] << ";\nconst std::string_view " << pairs[i]
      << "(" << data << ", sizeof " << data << " - 1);\n";
  }
  o << "\n}  // namespace " << space << "\n";
  write_if_changed(out, o.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "assets" && argc == 4) return assets(argv[2], argv[3]);
    if (mode == "raw" && argc == 5) return raw(argv[2], argv[3], argv[4]);
    if (mode == "text" && argc >= 6 && argc % 2 == 0)
      return text(argv[2], argv[3], argv + 4, argc - 4);
    std::fprintf(stderr,
                 "usage: embed_files assets <out.cpp> <dir>\n"
                 "       embed_files raw <out.cpp> <function> <file>\n"
                 "       embed_files text <out.cpp> <namespace> <name> <file>...\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed_files: %s\n", e.what());
    return 1;
  }
}
