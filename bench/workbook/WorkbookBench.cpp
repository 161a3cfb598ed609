// One measurement of the workbook reader, as a process of its own so that its
// peak memory is its own:
//   workbook_bench inflate|expat|reader|tokenize FILE [TIMES]
// inflate:  the floor: libzip inflates the workbook part, its relationships
//           and every sheet part, and nothing else is done with the bytes;
// expat:    the same, each part parsed by expat with namespaces and handlers
//           that do nothing: what any reader built on these two libraries
//           pays before it looks at a cell;
// reader:   every formula record, as the reader hands them out;
// tokenize: every record tokenized, as formula-tokenize does before writing.
// Prints one line: formulas, MB of sheet XML, seconds, formulas/s, MB/s of
// sheet XML, peak resident memory. TIMES (reader and tokenize) reads the file
// that many times in one process, for small files; any workbook format is
// read, and MB of sheet XML is 0 for those that are no zip of XML parts.

#include <expat.h>
#include <sys/resource.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <ftok/ExcelFormula.h>
#include <ftok/Workbook.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Archive {
  zip_t* zip = nullptr;
  explicit Archive(const std::string& path) {
    int error = 0;
    zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!zip) throw std::runtime_error("cannot open " + path + " as a zip");
  }
  ~Archive() { zip_discard(zip); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
};

bool isSheetPart(std::string_view name) {
  if (name == "content.xml") return true;  // an OpenDocument spreadsheet's sheets
  return name.starts_with("xl/worksheets/") && name.ends_with(".xml") && name.find('/', 14) == std::string_view::npos;
}

bool readsToo(std::string_view name) {
  return name == "xl/workbook.xml" || name == "_rels/.rels" || name == "xl/_rels/workbook.xml.rels";
}

// The inflated size of the sheet parts: what MB/s is counted in.
double sheetMegabytes(const std::string& path) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return 0;  // not a zip: an .xls
  zip_discard(zip);
  Archive archive(path);
  std::uint64_t bytes = 0;
  const zip_int64_t count = zip_get_num_entries(archive.zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.zip, static_cast<zip_uint64_t>(i), 0, &stat) == 0 && isSheetPart(stat.name))
      bytes += stat.size;
  }
  return static_cast<double>(bytes) / 1e6;
}

// Parses each inflated piece when Parse is set.
std::uint64_t inflate(const std::string& path, bool parse) {
  Archive archive(path);
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(archive.zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.zip, static_cast<zip_uint64_t>(i), 0);
    if (!name || !(isSheetPart(name) || readsToo(name))) continue;
    zip_file_t* file = zip_fopen_index(archive.zip, static_cast<zip_uint64_t>(i), 0);
    if (!file) throw std::runtime_error(std::string("cannot open part ") + name);
    XML_Parser parser = parse ? XML_ParserCreateNS(nullptr, ' ') : nullptr;
    if (parser) XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    zip_int64_t n;
    while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) {
      total += static_cast<std::uint64_t>(n);
      if (parser && XML_Parse(parser, buffer.data(), static_cast<int>(n), 0) != XML_STATUS_OK)
        throw std::runtime_error(std::string("cannot parse part ") + name);
    }
    if (parser) {
      XML_Parse(parser, nullptr, 0, 1);
      XML_ParserFree(parser);
    }
    zip_fclose(file);
    if (n < 0) throw std::runtime_error(std::string("cannot inflate part ") + name);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: workbook_bench inflate|expat|reader|tokenize FILE [TIMES]\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  const std::string path = argv[2];
  const int times = argc == 4 ? std::max(1, std::atoi(argv[3])) : 1;
  try {
    const auto start = Clock::now();
    std::uint64_t formulas = 0, tokens = 0;
    if (mode == "inflate" || mode == "expat") {
      inflate(path, mode == "expat");
    } else if (mode == "reader" || mode == "tokenize") {
      for (int round = 0; round < times; ++round) {
        ftok::workbook::WorkbookReader reader(path);
        ftok::workbook::FormulaRecord record;
        const bool tokenize = mode == "tokenize";
        while (reader.Next(record)) {
          ++formulas;
          if (tokenize) {
            const TExcelFormula formula(record.Formula, u'.');
            tokens += static_cast<std::uint64_t>(formula.GetCount());
          }
        }
        if (round == 0) {
          for (const auto& error : reader.Errors()) std::fprintf(stderr, "%s\n", error.Message.c_str());
        }
      }
    } else {
      std::fprintf(stderr, "unknown mode '%s'\n", argv[1]);
      return 2;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double megabytes = sheetMegabytes(path);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s formulas=%llu tokens=%llu sheet_mb=%.1f seconds=%.3f formulas_per_s=%.0f mb_per_s=%.1f "
                "max_rss_mb=%.1f\n",
                argv[1], static_cast<unsigned long long>(formulas), static_cast<unsigned long long>(tokens),
                megabytes, seconds, static_cast<double>(formulas) / seconds, megabytes / seconds,
                static_cast<double>(usage.ru_maxrss) / 1024);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "workbook_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
