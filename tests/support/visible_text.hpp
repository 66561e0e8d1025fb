#pragma once
// What a reader of a page sees in words: its text and its pictures' alt and title texts, and the
// English words left in it once what may stay in Latin letters is taken out.

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace radcal::testing {

// The page's visible text: style and script blocks and comments dropped, each tag replaced by its
// alt and title texts, the four entities the report writes decoded. Read with plain searches: a
// tag holding a picture is megabytes long, too long for std::regex.
inline std::string visible_text(const std::string& html) {
  std::string text;
  std::size_t at = 0;
  while (at < html.size()) {
    const std::size_t open = html.find('<', at);
    text += html.substr(at, open == std::string::npos ? std::string::npos : open - at);
    if (open == std::string::npos) break;
    text += ' ';
    std::string end = ">";
    for (const auto& [start, close] : {std::pair{"<style", "</style>"},
                                       std::pair{"<script", "</script>"}, std::pair{"<!--", "-->"}})
      if (html.compare(open, std::string_view(start).size(), start) == 0) end = close;
    const std::size_t close = html.find(end, open + 1);
    const std::string tag =
        html.substr(open, close == std::string::npos ? std::string::npos : close - open);
    if (end == ">")
      for (const char* attribute : {" alt=\"", " title=\""})
        if (const std::size_t a = tag.find(attribute); a != std::string::npos) {
          const std::size_t from = a + std::string_view(attribute).size();
          text += tag.substr(from, tag.find('"', from) - from) + " ";
        }
    at = close == std::string::npos ? html.size() : close + end.size();
  }
  for (const auto& [entity, character] : {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"},
                                          std::pair{"&quot;", "\""}, std::pair{"&amp;", "&"}})
    for (std::size_t e = text.find(entity); e != std::string::npos; e = text.find(entity, e + 1))
      text.replace(e, std::string_view(entity).size(), character);
  return text;
}

// Runs of Latin letters in `text` that are none of the few things a Chinese page still writes in
// them, each given with a little of what surrounds it.
inline std::vector<std::string> english_words(const std::string& text) {
  // Taken out in this order: names first, so that their digits are not read as numbers.
  static const char* const kAllowed[] = {
      R"([A-Za-z0-9._~+\-]*/[A-Za-z0-9._~+\-/]*)",  // paths (their ASCII runs)
      R"([A-Za-z0-9_\-]*\.(?:tif|log|txt|xls|json|bin|html|png|gpkg)\b)",  // file names
      R"(\bradcal [0-9][0-9A-Za-z.+~\-]*)",                                // program and version
      R"(\bKV730_[0-9]{4}\b)",                                             // capture prefixes
      R"(\b[0-9]{3} ?nm\b)",
      R"(\bNIR0[12]\b)",                  // band names
      R"(\(?m?W m⁻² (?:sr⁻¹ )?nm⁻¹\)?)",  // radiance, irradiance
      R"(\bSIF\b)",
      R"(\bND(?:VI|RE)\b)",       // the vegetation indices' names
      R"(\bDIS\b)",               // the names of the SIF images and the irradiance workbook
      R"(默认单应矩阵 [ABC]\b)",  // the fixed homographies, named as error.log names them
      R"([-+]?[0-9]+(?:\.[0-9]+)?(?:[eE][-+]?[0-9]+)?)",  // numbers
  };
  std::string rest = text;
  for (const char* allowed : kAllowed) rest = std::regex_replace(rest, std::regex(allowed), " ");
  std::vector<std::string> words;
  const std::regex word("[A-Za-z]+");
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), word); it != std::sregex_iterator();
       ++it) {
    const auto from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, it->position() - 30));
    words.push_back(it->str() + "  in: …" + rest.substr(from, 60 + it->str().size()) + "…");
  }
  return words;
}

}  // namespace radcal::testing
