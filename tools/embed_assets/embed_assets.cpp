// Build tool: turns the front end's build output into the C++ table the
// executable carries (see shell/embedded_assets.h).
//
//   embed_assets <dist folder> <output .cpp>
//
// The folder must hold exactly the page's seven files: index.html at its root
// and, in assets/, two scripts, one style sheet and three fonts, under the
// names the front end's build gave them (a hash of their content in each name
// under assets/), which the table keeps as they are. Anything else
// fails the build, so a stray file never ships unnoticed. Each file is
// compressed with Brotli (and checked by decompressing it again); the two
// scripts also get their 'sha256-...' policy sources.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sodium.h>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

struct Kind {
  std::string_view extension;
  std::string_view mime;
  BrotliEncoderMode mode;
};

constexpr Kind kKinds[] = {
    {".html", "text/html; charset=utf-8", BROTLI_MODE_TEXT},
    {".js", "text/javascript; charset=utf-8", BROTLI_MODE_TEXT},
    {".css", "text/css; charset=utf-8", BROTLI_MODE_TEXT},
    {".woff2", "font/woff2", BROTLI_MODE_FONT},
    {".woff", "font/woff", BROTLI_MODE_FONT},
    {".ttf", "font/ttf", BROTLI_MODE_FONT},
    {".otf", "font/otf", BROTLI_MODE_FONT},
};

const Kind* kind_of(const fs::path& file) {
  std::string ext = file.extension().string();
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Kind& k : kKinds)
    if (k.extension == ext) return &k;
  return nullptr;
}

struct Entry {
  std::string path;  // "/assets/x.js"
  const Kind* kind;
  std::string bytes;
  std::string brotli;
};

std::optional<std::string> read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> compress(const std::string& bytes, BrotliEncoderMode mode) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  std::string back(bytes.size(), '\0');
  std::size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &back_size,
                              reinterpret_cast<uint8_t*>(back.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != bytes.size() || back != bytes)
    return std::nullopt;
  return out;
}

std::string script_hash(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return fmt::format("'sha256-{}'", b64);
}

// A C++ string literal holding any bytes, split over lines.
void write_literal(std::ostream& out, const std::string& bytes) {
  constexpr std::size_t kPerLine = 32;
  if (bytes.empty()) out << "\"\"";
  for (std::size_t i = 0; i < bytes.size(); i += kPerLine) {
    out << "\n    \"";
    for (std::size_t j = i; j < std::min(bytes.size(), i + kPerLine); ++j)
      out << fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[j]));
    out << '"';
  }
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\')
      out += fmt::format("\\{}", static_cast<char>(c));
    else if (c < 0x20 || c >= 0x7f)
      out += fmt::format("\\x{:02x}\"\"", c);
    else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: embed_assets <dist folder> <output .cpp>");
  if (sodium_init() < 0) return fail("libsodium cannot start");
  const fs::path dist = argv[1];
  const fs::path output = argv[2];

  std::error_code ec;
  std::vector<Entry> entries;
  std::vector<std::string> problems;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory()) continue;
    std::string rel = it->path().lexically_relative(dist).generic_string();
    const Kind* kind = kind_of(it->path());
    bool at_root = rel.find('/') == std::string::npos;
    bool in_assets = rel.starts_with("assets/") && rel.find('/', 7) == std::string::npos;
    if (!it->is_regular_file() || !kind || (rel == "index.html") != at_root || (!at_root && !in_assets) ||
        (in_assets && kind->extension == ".html")) {
      problems.push_back(fmt::format("unexpected file {}", rel));
      continue;
    }
    auto bytes = read_all(it->path());
    if (!bytes) return fail(fmt::format("cannot read {}", it->path().string()));
    entries.push_back({"/" + rel, kind, std::move(*bytes), {}});
  }
  if (ec) return fail(fmt::format("cannot read the folder {}: {}", dist.string(), ec.message()));

  auto count = [&](auto pred) { return std::ranges::count_if(entries, pred); };
  auto is = [](std::string_view ext) { return [ext](const Entry& e) { return e.kind->extension == ext; }; };
  auto fonts = count([](const Entry& e) { return e.kind->mode == BROTLI_MODE_FONT; });
  if (count(is(".html")) != 1) problems.push_back("index.html is missing");
  if (count(is(".js")) != 2) problems.push_back(fmt::format("{} scripts in assets/, 2 expected", count(is(".js"))));
  if (count(is(".css")) != 1)
    problems.push_back(fmt::format("{} style sheets in assets/, 1 expected", count(is(".css"))));
  if (fonts != 3) problems.push_back(fmt::format("{} fonts in assets/, 3 expected", fonts));
  if (!problems.empty()) {
    std::string all;
    for (const auto& p : problems) all += "\n  " + p;
    return fail(fmt::format("{} does not hold exactly the page's seven files:{}", dist.string(), all));
  }

  std::ranges::sort(entries, {}, &Entry::path);
  std::vector<std::string> hashes;
  for (Entry& e : entries) {
    auto packed = compress(e.bytes, e.kind->mode);
    if (!packed) return fail(fmt::format("cannot compress {}", e.path));
    e.brotli = std::move(*packed);
    if (e.kind->extension == ".js") hashes.push_back(script_hash(e.bytes));
  }

  std::ostringstream out;
  out << "// Generated by tools/embed_assets from the front end's build output. Do not edit.\n"
         "#include \"shell/embedded_assets.h\"\n\n"
         "namespace kv::shell {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << fmt::format("// {} ({} bytes, {} compressed)\nconstexpr char kFile{}[] =", entries[i].path,
                       entries[i].bytes.size(), entries[i].brotli.size(), i);
    write_literal(out, entries[i].brotli);
    out << ";\n\n";
  }
  out << "constexpr EmbeddedAsset kFiles[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    out << fmt::format("    {{{}, {}, kFile{}, {}, {}}},\n", cpp_string(entries[i].path),
                       cpp_string(entries[i].kind->mime), i, entries[i].brotli.size(), entries[i].bytes.size());
  out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& h : hashes) out << "    " << cpp_string(h) << ",\n";
  out << "};\n\n}  // namespace\n\n"
         "EmbeddedAssets embedded_assets() { return {kFiles, kScriptHashes}; }\n\n"
         "}  // namespace kv::shell\n";

  // Rewrite the table only when it changed, so an unchanged front end costs
  // no recompilation; replace it in one step.
  std::string text = out.str();
  if (auto old = read_all(output); old && *old == text) return 0;
  fs::create_directories(output.parent_path(), ec);
  fs::path temp = output;
  temp += ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << text;
    file.flush();
    if (!file) return fail(fmt::format("cannot write {}", temp.string()));
  }
  fs::rename(temp, output, ec);
  if (ec) return fail(fmt::format("cannot write {}: {}", output.string(), ec.message()));
  return 0;
}
