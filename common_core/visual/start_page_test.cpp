/*
 * Checks how render_index puts a start page together from marker comments, templates and a
 * products file. The fixture writes a small assets folder into a new temporary directory for each
 * test, and the tests render short pages against it and compare the exact output or the exact
 * exception text. One test rewrites a template between two calls, and another spoils one file per
 * case, so both depend on the folder being rebuilt. The last test leaves the fixture aside and
 * runs over the assets and index.html of the source tree.
 */
#include "common_core/visual/start_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common_core/visual/visual_messages.h"
#include "platform/temp_dir.h"

namespace oske::visual {
namespace {

namespace fs = std::filesystem;

// The brand, one label and the actions hold markup and a bare ampersand, so escaping of product
// values would show up in the output. The entry for tirva_nolk comes first and holds other values,
// so taking the wrong product would show too.
constexpr const char* PRODUCTS = R"({
  "tirva_nolk": {"brand": "T", "navigation": [], "settings": {"href": "#s", "label": "S"},
                 "eyebrow": "", "title": "", "actions": ""},
  "oske_trombel": {
    "brand": "<b>OT</b>",
    "navigation": [{"href": "#/a", "label": "Reģistrs"}, {"href": "#/b", "label": "<em>Imports</em> & co"}],
    "settings": {"href": "#/s", "label": "Iestatījumi"},
    "eyebrow": "Birojs",
    "title": "Virsraksts",
    "actions": "<button>Darīt</button>"
  }
})";

// Counts matches that do not overlap, since each search resumes behind the previous match: "{{{{"
// holds "{{" twice, "{{{" only once. The text searched for must not be empty, or the position
// would never advance.
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) {
    ++n;
  }
  return n;
}

// Binary mode keeps line ends and bytes as they are on disk.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A small assets folder whose templates make every substitution visible in the output.
class StartPageTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = oske::platform::make_temp_directory("visual_test_");
    // The folder must exist before the first write, because an ofstream creates files but no
    // directories.
    fs::create_directories(dir_ / "shared");
    write("shared/products.json", PRODUCTS);
    write("shared/nav-row.html", "<a href=\"{{href}}\">{{label}}</a>");
    // The separators between the placeholders show which value went where. Nothing supplies
    // {{unknown}}, so it tests what happens to a placeholder without a value.
    write("shared/sidebar.html", "<aside>{{brand}}|{{navigation}}|{{settings}}|{{unknown}}</aside>");
    write("shared/topbar.html", "<header>{{eyebrow}}/{{title}}/{{actions}}</header>");
    // The identity appears twice, so a replacement that stopped at the first match would be
    // noticed.
    write("shared/footer.html",
          "<footer class=\"app-footer\">{{identity}} <a href=\"{{portfolio_url}}\">p</a>"
          "<a href=\"{{product_url}}\">{{identity}}</a></footer>");
  }

  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete when the next call reads it. An existing file is replaced.
  void write(const std::string& relative, const std::string& text) const {
    std::ofstream(dir_ / relative, std::ios::binary) << text;
  }

  fs::path dir_;
};

TEST_F(StartPageTest, FillsSidebarTopbarAndFooterWithTheConfiguredIdentity) {
  const auto links = footer_settings("oske_trombel");
  // Stops the test here, because the expected text below dereferences the optional.
  ASSERT_TRUE(links.has_value());
  const std::string page =
      "<body>\n<!-- family-sidebar -->\n<main><!-- family-topbar --></main>\n<!-- family-footer -->\n</body>";

  // Each navigation entry passes through nav-row.html and the rows are joined without a separator;
  // the settings link uses the same row template. {{unknown}} stays in place as written.
  const std::string expected =
      "<body>\n"
      "<aside><b>OT</b>|<a href=\"#/a\">Reģistrs</a><a href=\"#/b\"><em>Imports</em> & co</a>"
      "|<a href=\"#/s\">Iestatījumi</a>|{{unknown}}</aside>\n"
      "<main><header>Birojs/Virsraksts/<button>Darīt</button></header></main>\n"
      "<footer class=\"app-footer\">OSKE TROMBEL · v0.25 <a href=\"" +
      links->portfolio_url + "\">p</a><a href=\"" + links->product_url +
      "\">OSKE TROMBEL · v0.25</a></footer>\n"
      "</body>";
  EXPECT_EQ(render_index(page, "oske_trombel", dir_), expected);
}

TEST_F(StartPageTest, ReplacesAMarkerAtEveryPlace) {
  const std::string out =
      render_index("<!-- family-sidebar --><!-- family-footer --><!-- family-sidebar --><!-- family-footer -->",
                   "oske_trombel", dir_);
  EXPECT_EQ(count(out, "<aside>"), 2u);
  EXPECT_EQ(count(out, "class=\"app-footer\""), 2u);
  // The shared prefix of the markers is enough to find any that was left over.
  EXPECT_EQ(count(out, "<!-- family-"), 0u);
}

TEST_F(StartPageTest, EscapesFooterValuesButNotProductValues) {
  // Passing the footer settings explicitly replaces the configured ones, so the test can choose
  // values with all five characters that need escaping: <, >, &, the apostrophe and the double
  // quote.
  const FooterSettings footer{"<O'S & \"K\">", "https://portfolio.example.com/?a=1&b=2",
                              "https://portfolio.example.com/p?x=<y>"};
  const std::string out = render_index("<!-- family-topbar --><!-- family-footer -->", "oske_trombel", dir_, footer);
  EXPECT_EQ(
      out,
      "<header>Birojs/Virsraksts/<button>Darīt</button></header>"
      "<footer class=\"app-footer\">&lt;O&#x27;S &amp; &quot;K&quot;&gt; "
      "<a href=\"https://portfolio.example.com/?a=1&amp;b=2\">p</a>"
      "<a href=\"https://portfolio.example.com/p?x=&lt;y&gt;\">&lt;O&#x27;S &amp; &quot;K&quot;&gt;</a></footer>");
}

TEST_F(StartPageTest, LeavesAPageWithoutMarkersByteForByte) {
  // The page holds a placeholder outside any template, a near miss of a marker and two bytes that
  // are not UTF-8. The zero byte is appended as a char, because a string built from a literal
  // would end at it.
  const std::string page = std::string("<p>{{title}} <!-- family-side --> \xff\xfe") + '\0' + "</p>";
  EXPECT_EQ(render_index(page, "oske_trombel", dir_), page);
}

TEST_F(StartPageTest, ReadsTheTemplatesOnEveryCall) {
  EXPECT_EQ(render_index("<!-- family-topbar -->", "oske_trombel", dir_),
            "<header>Birojs/Virsraksts/<button>Darīt</button></header>");
  // The second call uses the same arguments, so only a fresh read of the template can explain the
  // new output.
  write("shared/topbar.html", "<nav>{{title}}</nav>");
  EXPECT_EQ(render_index("<!-- family-topbar -->", "oske_trombel", dir_), "<nav>Virsraksts</nav>");
}

TEST_F(StartPageTest, FailsWithAMessageNamingWhatIsMissing) {
  struct Case {
    const char* name;
    std::function<void(StartPageTest&)> spoil;
    std::string message;  // after START_PAGE_FAILED
  };
  const std::string no_title = R"({"oske_trombel": {"brand": "", "navigation": [], "settings": {},
                                                  "eyebrow": "", "actions": ""}})";
  // Rows are counted from zero, so the number in the second row is reported as
  // navigation[1].label. The expected message passes over the missing href of the first row.
  const std::string number_in_row = R"({"oske_trombel": {"brand": "", "navigation": [{"label": "a"}, {"label": 7}],
                                                       "settings": {}, "eyebrow": "", "title": "", "actions": ""}})";
  const std::string brand_not_text = R"({"oske_trombel": {"brand": {"x": "y"}, "navigation": [], "settings": {},
                                                        "eyebrow": "", "title": "", "actions": ""}})";
  const std::string settings_list = R"({"oske_trombel": {"brand": "", "navigation": [], "settings": ["a"],
                                                       "eyebrow": "", "title": "", "actions": ""}})";
  // Lambdas that use one of the JSON strings above capture it by reference, so those strings must
  // live until the loop is done.
  const Case cases[] = {
      {"footer removed", [](StartPageTest& t) { fs::remove(t.dir_ / "shared/footer.html"); },
       file_missing("shared/footer.html")},
      {"nav-row removed", [](StartPageTest& t) { fs::remove(t.dir_ / "shared/nav-row.html"); },
       file_missing("shared/nav-row.html")},
      {"products removed", [](StartPageTest& t) { fs::remove(t.dir_ / "shared/products.json"); },
       file_missing("shared/products.json")},
      {"products not JSON", [](StartPageTest& t) { t.write("shared/products.json", "{\"oske_trombel\": "); },
       products_not_json("shared/products.json")},
      {"products a list", [](StartPageTest& t) { t.write("shared/products.json", "[]"); },
       products_not_object("shared/products.json")},
      {"product missing", [](StartPageTest& t) { t.write("shared/products.json", R"({"tirva_nolk": {}})"); },
       product_missing("shared/products.json", "oske_trombel")},
      {"key missing", [&](StartPageTest& t) { t.write("shared/products.json", no_title); },
       key_missing("oske_trombel", "title")},
      {"number in a row", [&](StartPageTest& t) { t.write("shared/products.json", number_in_row); },
       value_not_text("oske_trombel", "navigation[1].label")},
      {"brand not text", [&](StartPageTest& t) { t.write("shared/products.json", brand_not_text); },
       value_not_text("oske_trombel", "brand")},
      {"settings a list", [&](StartPageTest& t) { t.write("shared/products.json", settings_list); },
       value_not_record("oske_trombel", "settings")},
      {"template not UTF-8", [](StartPageTest& t) { t.write("shared/topbar.html", "<header>\xc4</header>"); },
       file_not_utf8("shared/topbar.html")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the folder so that the damage of one case does not reach the next. The first round
    // removes the folder the framework had set up, and the framework's own TearDown removes the
    // last one.
    TearDown();
    SetUp();
    c.spoil(*this);
    try {
      // The page asks for the footer alone, yet cases that spoil the sidebar's row template or the
      // topbar expect a failure: the files are checked whether or not their marker occurs.
      render_index("<!-- family-footer -->", "oske_trombel", dir_);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      // Comparing with a std::string compares the characters, not the pointers, and the whole
      // message must match.
      EXPECT_EQ(e.what(), std::string(START_PAGE_FAILED) + c.message);
    }
  }
}

TEST(StartPageShippedFiles, EveryPublicAssetShipsAndThePageAssemblesCompletely) {
  const fs::path source = OSKE_SOURCE_DIR;
  std::set<std::string_view> paths;
  for (const PublicAsset& asset : PUBLIC_ASSETS) {
    EXPECT_TRUE(asset.url_path.starts_with("/shared/")) << asset.url_path;
    // insert reports false in second when the path is already in the set, which exposes a URL
    // listed twice.
    EXPECT_TRUE(paths.insert(asset.url_path).second) << "twice: " << asset.url_path;
    EXPECT_TRUE(fs::is_regular_file(source / asset.file)) << "not shipped: " << asset.file;
  }

  const std::string page = read(source / "index.html");
  // One marker of each kind in the source page is what makes the single footer expected below
  // meaningful.
  ASSERT_EQ(count(page, "<!-- family-sidebar -->"), 1u);
  ASSERT_EQ(count(page, "<!-- family-topbar -->"), 1u);
  ASSERT_EQ(count(page, "<!-- family-footer -->"), 1u);
  const std::string out = render_index(page, "oske_trombel", source);
  EXPECT_EQ(count(out, "<!-- family-"), 0u);
  // Unknown placeholders survive rendering, so a remaining "{{" means that a shipped template
  // names a value nobody supplies.
  EXPECT_EQ(count(out, "{{"), 0u) << out;
  // The closing quote is left out so that a footer with further class names still counts.
  EXPECT_EQ(count(out, "class=\"app-footer"), 1u);
  EXPECT_NE(out.find("OSKE TROMBEL · v0.25"), std::string::npos);
  // The other product has to assemble from the same page and files; its output is not compared.
  EXPECT_NO_THROW(render_index(page, "tirva_nolk", source));
}

}  // namespace
}  // namespace oske::visual
