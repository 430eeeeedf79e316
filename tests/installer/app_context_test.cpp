/*
 * Checks the application context built from the embedded assets, together with version parsing and
 * the icon file. One context is built on first use and shared read-only by the tests that inspect
 * it. The icon test reads the .ico file by hand: read_icon cuts out the images, decode_rgba_png
 * turns them into raw pixels, and the smallest is compared with the window icon held in the
 * program, so the two must change together.
 */
#include "installer/context/app_context.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <tuple>

#include "fixtures/files.hpp"
#include "resource_bytes.hpp"

namespace {

using installer::ApplicationContext;

const ApplicationContext& context() {
    static const ApplicationContext c = installer::build_app_context(installer::embedded_assets());
    return c;
}

std::string text(bool b) {
    return b ? "yes" : "no";
}
// std::to_string prints six decimals, so 750.0 becomes 750.000000; the expected sizes go through
// this same function and so match in form.
std::string text(double d) {
    return std::to_string(d);
}
template <class T>
std::string text(const std::optional<T>& v) {
    return v ? text(*v) : "none";
}
std::string text(const std::optional<std::string>& v) {
    return v ? *v : "none";
}

TEST(AppContext, ValuesOfTheConfiguration) {
    const auto& c = context();
    const auto& w = c.main_window();
    const auto& s = c.settings;
    // Each row is a label, the actual value and the expected value, both as text, so unlike types
    // fit one table. Adjacent flags are joined without a separator: three true flags read
    // yesyesyes.
    const std::vector<std::tuple<const char*, std::string, std::string>> rows = {
        {"product name", s.product_name, "Tovrane Installer"},
        {"identifier", s.identifier, "com.tovrane.installer"},
        {"version", s.version, std::string(installer::kProductVersion)},
        {"windows", std::to_string(s.windows.size()), "1"},
        {"label", w.label, "main"},
        {"start page", w.url, "index.html"},
        {"title", w.title, "Tovrane Installer"},
        {"width", text(w.width), text(750.0)},
        {"height", text(w.height), text(520.0)},
        {"centred", text(w.center), "yes"},
        {"position", text(w.x) + "," + text(w.y), "none,none"},
        {"min size", text(w.min_width) + "," + text(w.min_height), "none,none"},
        {"max size", text(w.max_width) + "," + text(w.max_height), "none,none"},
        {"resizable", text(w.resizable), "no"},
        {"visible", text(w.visible), "no"},
        {"decorations", text(w.decorations), "no"},
        {"shadow", text(w.shadow), "yes"},
        {"transparent", text(w.transparent), "no"},
        {"background",
         fmt::format("{},{},{},{}", w.background_color.r, w.background_color.g, w.background_color.b,
                     w.background_color.a),
         "245,246,250,255"},
        {"focus", text(w.focus) + text(w.focusable), "yesyes"},
        {"max/min/close", text(w.maximizable) + text(w.minimizable) + text(w.closable), "yesyesyes"},
        {"fullscreen/maximized", text(w.fullscreen) + text(w.maximized), "nono"},
        {"on top/bottom", text(w.always_on_top) + text(w.always_on_bottom), "nono"},
        {"skip taskbar", text(w.skip_taskbar), "no"},
        {"content protected", text(w.content_protected), "no"},
        {"theme", text(w.theme), "none"},
        {"devtools", text(w.devtools), "no"},
        {"zoom hot keys", text(w.zoom_hotkeys_enabled), "no"},
        {"https scheme", text(w.use_https_scheme), "no"},
        {"global script interface", text(s.with_global_script_interface), "yes"},
        {"dev url", text(s.dev_url), "none"},
        {"csp", s.security.csp, std::string(installer::kContentSecurityPolicy)},
        {"freeze prototype", text(s.security.freeze_prototype), "no"},
        {"asset protocol", text(s.security.asset_protocol_enabled), "no"},
        {"icon files", fmt::format("{}", fmt::join(s.packaging.icon_files, " ")),
         "icons/icon.ico icons/icon.png"},
        {"publisher", text(s.packaging.publisher), "none"},
        {"package name", c.package.name, "Tovrane Installer"},
        {"authors", c.package.authors, "Quillfen"},
        {"package", c.package.package_name, "tovrane-installer"},
        {"parsed version",
         fmt::format("{}.{}.{} pre={} build={}", c.package.version.major, c.package.version.minor,
                     c.package.version.patch, c.package.version.pre_release.size(),
                     c.package.version.build.size()),
         fmt::format("{} pre=0 build=0", installer::kProductVersion)},
        {"icon",
         fmt::format("{}x{} {}", c.default_icon.width, c.default_icon.height, c.default_icon.rgba.size()),
         "16x16 1024"},
        {"plugin scripts",
         fmt::format("{} {}", c.global_scripts.plugin_scripts.at(0).name,
                     c.global_scripts.plugin_scripts.at(1).name),
         "dialog shell"},
        {"allowed keys", std::to_string(c.permissions.allowed.size()), "95"},
        {"uninstaller title", std::string(installer::kUninstallerTitle), "Tovrane \xE2\x80\x94 Uninstaller"},
    };
    for (const auto& [name, actual, expected] : rows) EXPECT_EQ(actual, expected) << name;
    EXPECT_FALSE(c.package.description.empty());
    ASSERT_TRUE(c.assets);
    // The same count is asserted in assets_test.cpp; adding or removing a web file means changing
    // both.
    EXPECT_EQ(c.assets->iter().size(), 8u);
}

TEST(AppContext, SemanticVersions) {
    using V = installer::SemanticVersion;
    // 18446744073709551615 is 2^64-1, the largest number a 64-bit part can hold, and one more is
    // refused instead of wrapping round. A leading zero is refused in the core numbers (01.1.4)
    // and in a numeric pre-release part (-01), but kept in build data (+001).
    const std::vector<std::pair<const char*, std::optional<V>>> cases = {
        {"0.1.4", V{0, 1, 4, {}, {}}},
        {"1.0.0-alpha.1", V{1, 0, 0, {"alpha", "1"}, {}}},
        {"1.0.0-rc.1+build.5", V{1, 0, 0, {"rc", "1"}, {"build", "5"}}},
        {"1.0.0+001", V{1, 0, 0, {}, {"001"}}},
        {"1.0.0-x-y.0", V{1, 0, 0, {"x-y", "0"}, {}}},
        {"18446744073709551615.0.0", V{18446744073709551615ull, 0, 0, {}, {}}},
        {"18446744073709551616.0.0", std::nullopt},
        {"01.1.4", std::nullopt},
        {"0.1", std::nullopt},
        {"0.1.4.0", std::nullopt},
        {"v0.1.4", std::nullopt},
        {"0.1.4-", std::nullopt},
        {"0.1.4-01", std::nullopt},
        {"0.1.4-a..b", std::nullopt},
        {"0.1.4+", std::nullopt},
        {"0.1.4+a_b", std::nullopt},
        {" 0.1.4", std::nullopt},
        {"0.-1.4", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(installer::parse_semantic_version(input), expected) << input;
}

TEST(AppContext, VersionThatIsNotSemanticEndsTheBuild) {
    // The inner overload takes the version as text, so the failure can be provoked without
    // touching the product's own; 0.1 lacks the patch number.
    EXPECT_THROW(installer::detail::build_app_context(installer::embedded_assets(), "0.1"),
                 installer::AppContextError);
    EXPECT_EQ(installer::kProductVersion, "0.1.4");
}

// The icon file: directory entries and their PNG images.
struct IconImage {
    unsigned size;
    unsigned planes;
    unsigned bits;
    std::string png;
};

// PNG stores its numbers with the high byte first: 00 00 01 00 gives 256. Where char is signed,
// the cast to unsigned char keeps bytes above 7f from spilling ones into the higher bits.
std::uint32_t u32be(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s.at(at + i));
    return v;
}

// An icon file starts with a 6-byte header (0, type 1, image count) followed by 16-byte entries,
// so entry 2 begins at 6 + 16 * 2 = 38. An entry gives the image's length at offset 8 and its
// position in the file at offset 12.
std::vector<IconImage> read_icon(const std::string& ico) {
    std::vector<IconImage> images;
    EXPECT_EQ(u16(ico, 0), 0u);
    EXPECT_EQ(u16(ico, 2), 1u);
    for (unsigned i = 0; i < u16(ico, 4); ++i) {
        std::size_t e = 6 + 16 * i;
        // One byte cannot hold 256, so the format writes 0 for that size.
        unsigned dim = static_cast<unsigned char>(ico.at(e));
        EXPECT_EQ(static_cast<unsigned char>(ico.at(e + 1)), dim);
        images.push_back({dim ? dim : 256, u16(ico, e + 4), u16(ico, e + 6),
                          ico.substr(u32(ico, e + 12), u32(ico, e + 8))});
    }
    return images;
}

// Decodes a non-interlaced 8-bit RGBA PNG into rows from the top.
std::vector<std::uint8_t> decode_rgba_png(const std::string& png, unsigned& width, unsigned& height) {
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        throw std::runtime_error("not a PNG");
    std::string idat;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence the step of
    // 12 + length. The condition makes sure the length and type fields are there before they are
    // read.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        std::uint32_t length = u32be(png, at);
        std::string type = png.substr(at + 4, 4);
        if (type == "IHDR") {
            width = u32be(png, at + 8);
            height = u32be(png, at + 12);
            // The header must say bit depth 8, colour type 6 (RGBA) and interlace method 0; the
            // unfiltering below relies on these for its four bytes per pixel and plain row order.
            if (png.at(at + 16) != 8 || png.at(at + 17) != 6 || png.at(at + 20) != 0)
                throw std::runtime_error("not 8-bit RGBA without interlacing");
        } else if (type == "IDAT") {
            // The compressed stream may be split over several IDAT chunks, so the pieces are
            // joined before inflating.
            idat += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    // Each row of the inflated data has a filter byte in front of its pixels. For 16x16 the stride
    // is 64, raw holds 16 * 65 = 1040 bytes and the result 16 * 64 = 1024.
    const std::size_t stride = width * 4;
    std::vector<std::uint8_t> raw(height * (stride + 1));
    uLongf raw_size = raw.size();
    // raw_size goes in as the buffer's capacity and comes back as the bytes written; a shorter
    // image is an error too.
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
        raw_size != raw.size())
        throw std::runtime_error("bad image data");
    std::vector<std::uint8_t> out(height * stride);
    for (unsigned y = 0; y < height; ++y) {
        const std::uint8_t* line = &raw[y * (stride + 1)];
        std::uint8_t* row = &out[y * stride];
        // The row above is taken from out, not raw, because filters predict from restored bytes;
        // rows must therefore be handled from the top.
        const std::uint8_t* up = y ? &out[(y - 1) * stride] : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            // a is the same channel one pixel to the left, b the byte above and c the one above a;
            // outside the image they count as 0.
            int a = x >= 4 ? row[x - 4] : 0, b = up ? up[x] : 0, c = (up && x >= 4) ? up[x - 4] : 0;
            int pred = 0;
            switch (line[0]) {
                case 0:
                    pred = 0;
                    break;
                case 1:
                    pred = a;
                    break;
                case 2:
                    pred = b;
                    break;
                case 3:
                    pred = (a + b) / 2;
                    break;
                // Picks whichever of a, b and c lies closest to a + b - c, ties going to a, then
                // b. With a=10, b=20, c=15, p is 15 and the distances are 5, 5 and 0, so c is
                // chosen.
                case 4: {
                    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                default:
                    throw std::runtime_error("bad filter");
            }
            // The sum wraps at 256: 200 + 100 is stored as 44.
            row[x] = static_cast<std::uint8_t>(line[1 + x] + pred);
        }
    }
    return out;
}

TEST(AppContext, IconGroupImagesAndTheWindowIcon) {
    auto images = read_icon(fixtures::read_file(TOVRANE_ICON_FILE));
    ASSERT_EQ(images.size(), 6u);
    const unsigned sizes[] = {16, 32, 48, 64, 128, 256};
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].size, sizes[i]);
        EXPECT_EQ(images[i].planes, 1u);
        EXPECT_EQ(images[i].bits, 32u);
        unsigned w = 0, h = 0;
        EXPECT_NO_THROW(decode_rgba_png(images[i].png, w, h)) << sizes[i];
        EXPECT_EQ(w, sizes[i]);
        EXPECT_EQ(h, sizes[i]);
    }
    unsigned w = 0, h = 0;
    auto pixels = decode_rgba_png(images[0].png, w, h);
    auto icon = installer::default_window_icon();
    ASSERT_EQ(icon.rgba.size(), 1024u);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), icon.rgba.begin(), icon.rgba.end()))
        << "the window icon differs from the icon group's 16-pixel image; run scripts/make-artwork.sh";
    EXPECT_EQ(context().default_icon.rgba.data(), icon.rgba.data()) << "static pixels, not a copy";
}

}  // namespace
