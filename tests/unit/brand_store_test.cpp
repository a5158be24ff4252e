// The brand store: reading rules of brand.json, the four brand commands
// through the dispatcher, and what each writes, on a temporary HOME.
#include "desktop/editing/brand_store.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "desktop/current_profile.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Replies are compared as exact text, so this also fixes the order of the fields and how the
// numbers are printed.
const std::string kDefaultsReply =
    R"({"logo":null,"corner":"top-right","logoHeight":0.08,"captionStyle":"classic","logoOnVertical":true})";
// The eight bytes that open a PNG file. The logo command looks no further than these, so the tests
// can follow them with filler instead of a real picture.
const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// The encoded length from libsodium counts the closing NUL, which the resize drops: the 8
// signature bytes need 12 characters, so the buffer starts at 13 and ends at 12.
std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);
  return text;
}

// Adds the quotes and escapes nothing, so the text must already be valid inside a JSON string. The
// line break case relies on this: it passes a backslash and an n, which the JSON parser turns into
// a real line break.
std::string json_quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Gives each test its own HOME, state and app handle. The home is declared first, so it is in
// place before the state is built and goes away after it.
class BrandStore : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeAppHandle app;
  std::unique_ptr<AppState> state = test::make_test_state();

  // The current profile is set through a free function and outlives the fixture, so it is put back
  // to the empty one here; otherwise a test that fails halfway could leave its profile to the
  // next.
  ~BrandStore() override { set_current_profile(""); }

  // Spelled out by hand rather than taken from brand_dir(), so the tests also check where the
  // files land. This is the folder of the empty profile; a named profile uses a subfolder of it.
  fs::path folder() const { return home.data_dir() / "brand"; }
  fs::path brand_json() const { return folder() / "brand.json"; }
  fs::path logo_png() const { return folder() / "logo.png"; }

  test::CommandOutcome call(std::string_view name, std::string args = "{}") {
    return test::invoke_command(*state, app, name, std::move(args));
  }
  // Writes the text as it is, which lets tests plant malformed files. It creates the folder
  // because no command may have run yet.
  void store(std::string_view text) {
    fs::create_directories(folder());
    test::write_file(brand_json(), text);
  }
};

TEST_F(BrandStore, WithoutAFileTheDefaultsAnswerAndNothingIsWritten) {
  auto got = call("brand_get");
  ASSERT_TRUE(got.ok) << got.body;
  EXPECT_EQ(got.body, kDefaultsReply);
  EXPECT_FALSE(fs::exists(brand_json()));
}

TEST_F(BrandStore, ReadingRulesOfTheStoredFile) {
  fs::create_directories(folder());
  // The logo file has to exist, because a stored logo whose file is missing reads as null. With
  // the file present, a null logo in a reply shows that the whole record was dropped.
  test::write_file(logo_png(), kPngSignature);
  const std::string logo = logo_png().string();
  // The reply for a file whose logo is the one recognised key: that logo, and defaults for the
  // other four fields.
  const std::string stored_logo = R"({"logo":")" + logo + R"(","corner":"top-right","logoHeight":0.08,)" +
                                  R"("captionStyle":"classic","logoOnVertical":true})";
  const struct {
    std::string file;
    std::string reply;
  } cases[] = {
      {R"({"corner":"bottom-left","logoHeight":0.1,"captionStyle":"box","logoOnVertical":false})",
       R"({"logo":null,"corner":"bottom-left","logoHeight":0.1,"captionStyle":"box","logoOnVertical":false})"},
      // A wrong type anywhere gives the whole default record, logo included.
      {R"({"logo":")" + logo + R"(","logoHeight":"0.1"})", kDefaultsReply},
      {R"({"logo":")" + logo + R"(","logoOnVertical":1})", kDefaultsReply},
      {R"({"logo":")" + logo + R"(","corner":null})", kDefaultsReply},
      // Other keys are ignored; missing ones take their defaults.
      {R"({"logo":")" + logo + R"(","Corner":"x","extra":[1,{}]})", stored_logo},
      // A repeated key, even an ignored one, spoils the whole file.
      {R"({"logo":")" + logo + R"(","corner":"top-left","corner":"top-left"})", kDefaultsReply},
      {R"({"logo":")" + logo + R"(","x":1,"x":2})", kDefaultsReply},
      // The array form: values in field order, missing trailing ones default.
      {R"([")" + logo + R"(","bottom-right",1])",
       R"({"logo":")" + logo + R"(","corner":"bottom-right","logoHeight":1.0,"captionStyle":"classic",)"
                                   R"("logoOnVertical":true})"},
      {R"([null,"top-left",0.1,"clean",false,true])", kDefaultsReply},
      // Reading neither validates nor clamps.
      {R"({"corner":"middle","logoHeight":7,"captionStyle":"CLASSIC"})",
       R"({"logo":null,"corner":"middle","logoHeight":7.0,"captionStyle":"CLASSIC","logoOnVertical":true})"},
      // Syntax faults, trailing text, other kinds of document, text that is not UTF-8.
      {R"({"corner":"top-left")", kDefaultsReply},
      {R"({"corner":"top-left"} x)", kDefaultsReply},
      {R"("top-left")", kDefaultsReply},
      {"{\"corner\":\"top-left\xff\"}", kDefaultsReply},
      {"", kDefaultsReply},
      // A logo whose file is gone reads as none.
      {R"({"logo":")" + (folder() / "gone.png").string() + R"("})", kDefaultsReply},
      {R"({"logo":""})", kDefaultsReply},
  };
  for (const auto& c : cases) {
    store(c.file);
    auto got = call("brand_get");
    ASSERT_TRUE(got.ok) << got.body;
    EXPECT_EQ(got.body, c.reply) << c.file;
    EXPECT_EQ(test::read_file(brand_json()), c.file) << "reading never rewrites the file";
  }
}

TEST_F(BrandStore, SetValidatesClampsKeepsTheLogoAndWritesTheFileWhole) {
  fs::create_directories(folder());
  test::write_file(logo_png(), kPngSignature);
  // The stored logo is the value under test. The brands in the table below do not name a logo, yet
  // it must come back in each answer.
  store(R"({"logo":")" + logo_png().string() + R"(","unknown":1})");
  // The height is held between 0.04 and 0.2 instead of being refused: 0.5 comes down to 0.2, 0.01
  // and -3 go up to 0.04, and 0.1 passes unchanged.
  const struct {
    std::string brand;
    std::string stored_height;
  } heights[] = {
      {R"({"corner":"top-left","logoHeight":0.5})", "0.2"},
      {R"({"corner":"top-left","logoHeight":0.01})", "0.04"},
      {R"({"corner":"top-left","logoHeight":0.1})", "0.1"},
      {R"({"corner":"top-left","logoHeight":-3})", "0.04"},
  };
  for (const auto& c : heights) {
    auto got = call("brand_set", R"({"brand":)" + c.brand + "}");
    ASSERT_TRUE(got.ok) << got.body;
    EXPECT_EQ(got.body, R"({"logo":")" + logo_png().string() + R"(","corner":"top-left","logoHeight":)" +
                            c.stored_height + R"(,"captionStyle":"classic","logoOnVertical":true})");
  }
  // The argument's logo is type-checked, then ignored; the file is pretty and whole.
  auto got = call("brand_set", R"({"brand":{"logo":"/elsewhere.png","corner":"bottom-right","logoHeight":0.1,)"
                               R"("captionStyle":"box","logoOnVertical":false}})");
  ASSERT_TRUE(got.ok) << got.body;
  // The stored form is indented by two spaces and has no line break at the end. The "unknown" key
  // planted at the start is gone, since the file is written from the record and not patched.
  EXPECT_EQ(test::read_file(brand_json()), "{\n  \"logo\": " + json_quoted(logo_png().string()) +
                                               ",\n  \"corner\": \"bottom-right\",\n  \"logoHeight\": 0.1,\n"
                                               "  \"captionStyle\": \"box\",\n  \"logoOnVertical\": false\n}");

  // Only corner given: the rest takes the defaults, not the stored values.
  got = call("brand_set", R"({"brand":{"corner":"top-left"}})");
  // The save just before stored "box" and false, so "classic" and true here can come from nothing
  // but the defaults.
  EXPECT_EQ(got.body, R"({"logo":")" + logo_png().string() +
                          R"(","corner":"top-left","logoHeight":0.08,"captionStyle":"classic","logoOnVertical":true})");
}

TEST_F(BrandStore, SetRefusalsWriteNothing) {
  store(R"({"corner":"bottom-left"})");
  // Two kinds of refusal. An option outside the known names, compared with case, gives the short
  // Spanish message; a wrong type or shape gives the dispatcher's argument error, which names
  // `brand`. Input that brand_get would quietly read as defaults, such as a repeated key, is an
  // error here.
  const struct {
    std::string brand;
    std::string answer;
  } cases[] = {
      {R"({"corner":"Top-Left"})", "Opción no válida"},
      {R"({"corner":""})", "Opción no válida"},
      {R"({"captionStyle":"Classic"})", "Opción no válida"},
      {R"({"captionStyle":"neon"})", "Opción no válida"},
      {R"({"logoHeight":"0.1"})",
       "invalid args `brand` for command `brand_set`: invalid type: string \"0.1\", expected f64"},
      {R"({"logo":5})", "invalid args `brand` for command `brand_set`: invalid type: integer `5`, expected a string"},
      {R"({"corner":"top-left","corner":"top-left"})",
       "invalid args `brand` for command `brand_set`: duplicate field in struct Brand"},
      {R"([null,"top-left",0.1,"clean",true,1])",
       "invalid args `brand` for command `brand_set`: invalid length 6, expected struct Brand with 5 elements"},
      {R"("top-left")",
       "invalid args `brand` for command `brand_set`: invalid type: string \"top-left\", expected struct Brand"},
  };
  for (const auto& c : cases) {
    auto got = call("brand_set", R"({"brand":)" + c.brand + "}");
    EXPECT_FALSE(got.ok) << c.brand;
    EXPECT_EQ(got.body, c.answer) << c.brand;
    // One stored text serves for the whole table, because a refused call must leave the file
    // exactly as it was.
    EXPECT_EQ(test::read_file(brand_json()), R"({"corner":"bottom-left"})");
  }
}

TEST_F(BrandStore, LogoChecksInOrder) {
  // 108 bytes, which encode to 144 characters with no padding. Cutting one off for the second case
  // leaves 143, so the last group of four is incomplete.
  const std::string png = kPngSignature + std::string(100, 'p');
  // One byte over the limit: 8 of signature and 2,097,145 of filler make 2,097,153. The signature
  // is right, so size is the one thing wrong with it.
  const std::string big_png = kPngSignature + std::string(2'097'152 - 8 + 1, 'p');
  const std::string big_jpeg = "\xff\xd8\xff\xe0" + std::string(2'097'152, 'j');
  const std::string unreadable = "No pude leer la imagen";
  const std::string too_big = "El logo debe pesar menos de 2 MB";
  const std::string not_png = "El logo debe ser un PNG (ideal con fondo transparente)";
  // The checks run as decoding, then size, then signature, and the first to fail gives the answer.
  // Empty text decodes to zero bytes and passes the first two, so it is refused as not being a
  // PNG.
  const struct {
    std::string text;
    std::string answer;
  } cases[] = {
      {"data:image/png;base64," + base64(png), unreadable},
      {base64(png).substr(0, base64(png).size() - 1), unreadable},  // padding required
      {"iVBORw0KGgpBQh==", unreadable},  // "iVBORw0KGgpBQg==" with non-zero unused bits
      {base64(png).insert(8, "\\n"), unreadable},  // a line break (JSON-escaped) inside the text
      {base64(png).replace(4, 1, "-"), unreadable},                  // URL-safe alphabet
      {base64(big_png), too_big},
      {base64(big_jpeg), too_big},  // the size is checked before the signature
      {base64("\xff\xd8\xff\xe0JFIF"), not_png},
      {base64("\x89PNG\r\n\x1a"), not_png},  // shorter than the signature
      {"", not_png},
  };
  for (const auto& c : cases) {
    auto got = call("brand_set_logo", R"({"pngBase64":)" + json_quoted(c.text) + "}");
    EXPECT_FALSE(got.ok);
    // The label is cut to 40 characters because the oversized cases hold nearly 2.8 million.
    EXPECT_EQ(got.body, c.answer) << c.text.substr(0, 40);
  }
  // Looking once after the loop is enough: a file written by one of the refused calls would still
  // be there.
  EXPECT_FALSE(fs::exists(logo_png()));
  EXPECT_FALSE(fs::exists(brand_json()));
}

TEST_F(BrandStore, LogoIsStoredByteForByteAndCleared) {
  // Exactly 2,097,152 bytes with the signature, the largest size accepted; LogoChecksInOrder shows
  // that one more byte is refused.
  const std::string largest = kPngSignature + std::string(2'097'152 - 8, '\x01');
  store(R"({"corner":"bottom-left","captionStyle":"yellow"})");
  // White space around the text is trimmed (a line break after it, say).
  auto got = call("brand_set_logo", R"({"pngBase64":" )" + base64(largest) + R"(\n"})");
  ASSERT_TRUE(got.ok) << got.body;
  // Storing a logo keeps the other stored fields: corner and style come from the planted file, and
  // the two it lacks take their defaults.
  EXPECT_EQ(got.body, R"({"logo":")" + logo_png().string() +
                          R"(","corner":"bottom-left","logoHeight":0.08,"captionStyle":"yellow","logoOnVertical":true})");
  EXPECT_EQ(test::read_file(logo_png()), largest);
  EXPECT_EQ((fs::status(logo_png()).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // A logo deleted behind the application's back reads as none.
  fs::remove(logo_png());
  EXPECT_EQ(call("brand_get").body,
            R"({"logo":null,"corner":"bottom-left","logoHeight":0.08,"captionStyle":"yellow","logoOnVertical":true})");

  // The earlier logo was deleted by hand, so another is stored to give the clear command a file to
  // remove.
  ASSERT_TRUE(call("brand_set_logo", R"({"pngBase64":")" + base64(kPngSignature) + R"("})").ok);
  got = call("brand_clear_logo");
  ASSERT_TRUE(got.ok) << got.body;
  EXPECT_EQ(got.body,
            R"({"logo":null,"corner":"bottom-left","logoHeight":0.08,"captionStyle":"yellow","logoOnVertical":true})");
  EXPECT_FALSE(fs::exists(logo_png()));
  // Clearing again, with no logo at all, succeeds too.
  got = call("brand_clear_logo");
  ASSERT_TRUE(got.ok) << got.body;
  // Clearing keeps the other settings and writes an explicit null for the logo.
  EXPECT_EQ(test::read_file(brand_json()),
            "{\n  \"logo\": null,\n  \"corner\": \"bottom-left\",\n  \"logoHeight\": 0.08,\n"
            "  \"captionStyle\": \"yellow\",\n  \"logoOnVertical\": true\n}");
}

TEST_F(BrandStore, FilesAreReplacedWholeNeverWrittenThrough) {
  // A damaged brand.json reads as the defaults and the next save replaces it
  // whole; files planted as links are replaced, their targets untouched.
  fs::create_directories(folder());
  const fs::path outside = home.path() / "outside.txt";
  test::write_file(outside, "keep");
  // If the logo were written through this link, the bytes would land in outside.txt; the check
  // below that it still says "keep" would then fail.
  fs::create_symlink(outside, logo_png());
  // The text stops in the middle of a key, as a half-written file would.
  store("{\"corner\":\"bottom-left\",\"logoHeight\":0.1,\"capt");
  ASSERT_EQ(call("brand_get").body, kDefaultsReply);

  ASSERT_TRUE(call("brand_set_logo", R"({"pngBase64":")" + base64(kPngSignature) + R"("})").ok);
  EXPECT_EQ(test::read_file(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(logo_png()));
  EXPECT_EQ(test::read_file(logo_png()), kPngSignature);
  // The corner is "top-right" although the damaged file began with "bottom-left": nothing is
  // salvaged from a file that does not parse.
  EXPECT_EQ(call("brand_get").body, R"({"logo":")" + logo_png().string() +
                                        R"(","corner":"top-right","logoHeight":0.08,"captionStyle":"classic",)"
                                        R"("logoOnVertical":true})");
  // Also catches temporary files left beside the two results.
  for (const auto& entry : fs::directory_iterator(folder()))
    EXPECT_TRUE(entry.path().filename() == "brand.json" || entry.path().filename() == "logo.png") << entry.path();
}

TEST_F(BrandStore, EachProfileHasItsOwnBrand) {
  ASSERT_TRUE(call("brand_set", R"({"brand":{"corner":"bottom-left"}})").ok);
  // From here on the same commands work in the subfolder named after this profile. The brand saved
  // just before must not show through, so the first read gives the defaults.
  set_current_profile("0123456789ab");
  EXPECT_EQ(call("brand_get").body, kDefaultsReply);
  ASSERT_TRUE(call("brand_set", R"({"brand":{"captionStyle":"clean"}})").ok);
  EXPECT_TRUE(fs::exists(folder() / "0123456789ab" / "brand.json"));
  auto dir = brand_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, folder() / "0123456789ab");
  // brand_load takes no profile argument and follows the current one, so the same call gives
  // another record after the switch below.
  EXPECT_EQ(brand_load().caption_style, "clean");
  set_current_profile("");
  EXPECT_EQ(brand_load().corner, "bottom-left");
  // "classic" shows that the style saved under the other profile did not leak into this one.
  EXPECT_EQ(brand_load().caption_style, "classic");
}

}  // namespace
}  // namespace kv
