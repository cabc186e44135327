// SPDX-License-Identifier: AGPL-3.0-or-later
#include "cli/Options.h"

#include "conversion/ImageNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <set>
#include <utility>

namespace quorvane::cli {
namespace {

// Turns the program's arguments into one ConversionOptions, or into a usage error or a request for
// the help or the version, and holds the texts of both usage messages. ParseCommandLine walks the
// arguments once: it looks each option up in kOptions, and ApplyOption checks its value and stores
// it in the options being built. ConflictBetween judges combinations only after the last argument,
// so the order in which options are typed cannot cause or hide a conflict. The helpers that can
// refuse something return an optional string in which a filled value is the error message and an
// empty one means success. The usage and help texts are written by hand, so a change to a table or
// a limit has to be repeated there.
template <typename Value> struct NamedValue {
  std::string_view name;
  Value value;
};

// "jpg" is accepted beside "jpeg" because it is the extension people see on the files.
constexpr std::array kFormatNames{NamedValue<ImageFormat>{"jpeg", ImageFormat::Jpeg},
                                  NamedValue<ImageFormat>{"jpg", ImageFormat::Jpeg},
                                  NamedValue<ImageFormat>{"png", ImageFormat::Png},
                                  NamedValue<ImageFormat>{"gif", ImageFormat::Gif},
                                  NamedValue<ImageFormat>{"tiff", ImageFormat::Tiff},
                                  NamedValue<ImageFormat>{"tif", ImageFormat::Tiff},
                                  NamedValue<ImageFormat>{"webp", ImageFormat::Webp}};

// A name added here also has to go into the "choose ..." message in ApplyOption and into the help,
// as neither is built from the table.
constexpr std::array kQualityNames{
    NamedValue<Quality>{"low", Quality::Low}, NamedValue<Quality>{"normal", Quality::Normal},
    NamedValue<Quality>{"good", Quality::Good}, NamedValue<Quality>{"super", Quality::Super}};

// Both spellings of grey, as both spellings of the option.
constexpr std::array kColourNames{NamedValue<ColourMode>{"rgb", ColourMode::Rgb},
                                  NamedValue<ColourMode>{"grey", ColourMode::Grey},
                                  NamedValue<ColourMode>{"gray", ColourMode::Grey},
                                  NamedValue<ColourMode>{"mono", ColourMode::Mono}};

// The names must stay in lower case, as in the other value tables: LookUpName lowers what the user
// typed, not what stands here.
constexpr std::array kBoxNames{
    NamedValue<PageBox>{"media", PageBox::Media}, NamedValue<PageBox>{"crop", PageBox::Crop},
    NamedValue<PageBox>{"trim", PageBox::Trim}, NamedValue<PageBox>{"bleed", PageBox::Bleed},
    NamedValue<PageBox>{"art", PageBox::Art}};

// Works byte by byte on a copy, which is enough for the ASCII names it is compared with.
std::string ToLower(std::string_view text) {
  std::string lower(text);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char holding a non-ASCII byte can be.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Finds a value by name whatever its case, so "PNG" and "Png" both give ImageFormat::Png. Several
// rows may share a value, as "tif" and "tiff" do. An empty or unknown name gives none, and the
// caller words the error because it knows which choices to list.
template <typename Value, std::size_t N>
std::optional<Value> LookUpName(const std::array<NamedValue<Value>, N>& table,
                                std::string_view name) {
  const std::string lower = ToLower(name);
  for (const NamedValue<Value>& entry : table) {
    if (entry.name == lower) {
      return entry.value;
    }
  }
  return std::nullopt;
}

// What an option means, apart from how it is spelled: --colour and --color are both Colour. A new
// option needs an enumerator here, a row in kOptions and a case in ApplyOption, and a place in
// ChoosesSize if it sets the image size.
enum class Option {
  Format,
  Quality,
  Output,
  KeepFolders,
  Pages,
  Resolution,
  ScaleTo,
  Threads,
  MemoryLimit,
  FilesFrom,
  PasswordFile,
  Names,
  LossyQuality,
  Lossless,
  Progressive,
  Box,
  NoAnnotations,
  Multipage,
  Colour,
  Grey,
  Dither,
  Transparent,
  Quiet,
  SkipExisting,
  Json,
  NulSeparated,
  PasswordStdin,
  Help,
  Version
};

// There is no optional value. An option marked Value takes the next argument when nothing is
// attached to it, and one marked Nothing is refused when something is, as in "--quiet=yes".
enum class Takes { Nothing, Value };

// One spelling of an option. Names include their dashes, because they are compared with what
// SplitAttachedValue cuts from the argument. A short name has to be one dash and one character,
// since that function cuts after two.
struct OptionName {
  std::string_view shortName; // empty when the option has none
  std::string_view longName;
  Option option;
  Takes takes;
};

// Options are taken by these names only, never by an abbreviation of a long name, so that a name
// added later never changes what an old command line means.
constexpr std::array kOptions{
    OptionName{"-f", "--format", Option::Format, Takes::Value},
    OptionName{"-q", "--quality", Option::Quality, Takes::Value},
    OptionName{"-o", "--output", Option::Output, Takes::Value},
    OptionName{"", "--keep-folders", Option::KeepFolders, Takes::Value},
    OptionName{"", "--name", Option::Names, Takes::Value},
    OptionName{"", "--lossy-quality", Option::LossyQuality, Takes::Value},
    OptionName{"", "--lossless", Option::Lossless, Takes::Nothing},
    OptionName{"", "--progressive", Option::Progressive, Takes::Nothing},
    OptionName{"", "--box", Option::Box, Takes::Value},
    OptionName{"", "--no-annotations", Option::NoAnnotations, Takes::Nothing},
    OptionName{"", "--multipage", Option::Multipage, Takes::Nothing},
    OptionName{"", "--colour", Option::Colour, Takes::Value},
    OptionName{"", "--color", Option::Colour, Takes::Value},
    OptionName{"", "--grey", Option::Grey, Takes::Nothing},
    OptionName{"", "--gray", Option::Grey, Takes::Nothing},
    OptionName{"", "--dither", Option::Dither, Takes::Nothing},
    OptionName{"", "--transparent", Option::Transparent, Takes::Nothing},
    OptionName{"-p", "--pages", Option::Pages, Takes::Value},
    OptionName{"-r", "--resolution", Option::Resolution, Takes::Value},
    OptionName{"", "--scale-to", Option::ScaleTo, Takes::Value},
    OptionName{"-j", "--threads", Option::Threads, Takes::Value},
    OptionName{"", "--memory-limit", Option::MemoryLimit, Takes::Value},
    OptionName{"", "--files-from", Option::FilesFrom, Takes::Value},
    OptionName{"", "--password-file", Option::PasswordFile, Takes::Value},
    OptionName{"", "--quiet", Option::Quiet, Takes::Nothing},
    OptionName{"", "--skip-existing", Option::SkipExisting, Takes::Nothing},
    OptionName{"", "--json", Option::Json, Takes::Nothing},
    OptionName{"-0", "--null", Option::NulSeparated, Takes::Nothing},
    OptionName{"", "--password-stdin", Option::PasswordStdin, Takes::Nothing},
    OptionName{"-h", "--help", Option::Help, Takes::Nothing},
    OptionName{"", "--version", Option::Version, Takes::Nothing}};

// Compares exactly, case included, so "-F" is unknown although "-f PNG" is accepted. The pointer
// leads into the constant table, so it stays valid for the whole run; it is null for an unknown
// name.
const OptionName* OptionNamed(std::string_view name) {
  const auto found = std::ranges::find_if(kOptions, [name](const OptionName& entry) {
    // Without the emptiness test, an empty name would match the first row that has no short name.
    return (!entry.shortName.empty() && name == entry.shortName) || name == entry.longName;
  });
  return found == kOptions.end() ? nullptr : &*found;
}

// A whole decimal number, digits only; none for anything else, an overflow included.
std::optional<int> WholeNumber(std::string_view text) {
  int value = 0;
  // std::from_chars would accept a minus sign for an int, so the first character has to be a
  // digit. Emptiness is tested first because front() needs at least one character.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is not a digit without calling that an error, so
  // "12abc" is caught only by comparing end with the end of the text. A number too large for int
  // sets error instead.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// A number within low..high, or the usage error that says what the option takes.
std::optional<std::string> ReadNumberInRange(std::string_view optionName, std::string_view value,
                                             int low, int high, std::string_view unit,
                                             int& number) {
  const std::optional<int> parsed = WholeNumber(value);
  // Both bounds are allowed, and number keeps its old value on failure. The unit follows the range
  // in the message: for --lossy-quality 0 it reads "option --lossy-quality takes 1 to 100 (100 is
  // best), not '0'".
  if (!parsed || *parsed < low || *parsed > high) {
    return "option " + std::string(optionName) + " takes " + std::to_string(low) + " to " +
           std::to_string(high) + " " + std::string(unit) + ", not '" + std::string(value) + "'";
  }
  number = *parsed;
  return std::nullopt;
}

// Splits "--name=value" and "-xvalue" into the option and its attached value.
std::pair<std::string_view, std::optional<std::string_view>>
SplitAttachedValue(std::string_view arg) {
  // Both parts are views into arg, so they are valid only as long as the argument's own string.
  if (arg.starts_with("--")) {
    // Only the first '=' separates, so "--name=a=b" has the value "a=b".
    const std::size_t equals = arg.find('=');
    if (equals == std::string_view::npos) {
      return {arg, std::nullopt};
    }
    // "--output=" gives an attached value that is empty, which differs from no attached value: the
    // caller then does not take the next argument.
    return {arg.substr(0, equals), arg.substr(equals + 1)};
  }
  // "-r300" splits into "-r" and "300". An equals sign gets no special treatment after a short
  // name, so "-r=300" has the value "=300", which is refused as a number.
  if (arg.size() > 2) {
    return {arg.substr(0, 2), arg.substr(2)};
  }
  return {arg, std::nullopt};
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// A name that must not be empty, or the usage error that says what the option needs.
std::optional<std::string> ReadName(std::string_view optionName, std::string_view value,
                                    std::string_view what, std::string& name) {
  // Catches both "--output=" and an empty argument after --output. The empty string has to be
  // refused here because ConflictBetween reads an empty filesFrom or passwordFile as an option
  // that was not given.
  if (value.empty()) {
    return "option " + std::string(optionName) + " needs a " + std::string(what);
  }
  name = std::string(value);
  return std::nullopt;
}

// Stores one option, the value given with it if it takes one; an error message when the value is
// not one the option takes.
std::optional<std::string> ApplyOption(Option option, std::string_view optionName,
                                       std::string_view value, ConversionOptions& options) {
  // Every case either returns or breaks to the common success return at the end. A value given
  // again replaces the earlier one, so the last one counts. Only the single value is judged here;
  // whether it suits the other options is left to ConflictBetween, because those may still follow.
  switch (option) {
  case Option::Format:
    if (const auto format = LookUpName(kFormatNames, value)) {
      options.imageFormat = *format;
      return std::nullopt;
    }
    return "unknown image format " + Quoted(value) + " (choose jpeg, png, gif, tiff or webp)";
  case Option::Quality:
    if (const auto quality = LookUpName(kQualityNames, value)) {
      options.imageQuality = *quality;
      return std::nullopt;
    }
    return "unknown quality " + Quoted(value) + " (choose low, normal, good or super)";
  case Option::Output:
    return ReadName(optionName, value, "folder name", options.outputDir);
  case Option::KeepFolders:
    return ReadName(optionName, value, "folder name", options.engine.keepFoldersRoot);
  case Option::Pages:
    if (auto pages = ParsePageList(value)) {
      // A second list replaces the first instead of adding to it: "-p 1 -p 5" converts page 5
      // alone.
      options.engine.pages = std::move(*pages);
      return std::nullopt;
    }
    return "invalid page list " + Quoted(value) +
           " (pages count from 1; write them as 1-3,7,10- for example)";
  case Option::Resolution:
    return ReadNumberInRange(optionName, value, kLowestResolution, kHighestResolution,
                             "dots per inch", options.engine.dotsPerInch);
  case Option::ScaleTo:
    return ReadNumberInRange(optionName, value, 1, kLargestScaleTo, "pixels",
                             options.engine.longerSidePixels);
  case Option::Threads:
    return ReadNumberInRange(optionName, value, 1, kMostWorkerThreads, "threads",
                             options.engine.workerThreads);
  case Option::MemoryLimit:
    // ParseMemorySize accepts a size of any magnitude, so the minimum is tested here. The message
    // writes that minimum out as 64M and has to follow kSmallestMemoryLimit if it changes.
    if (const auto bytes = ParseMemorySize(value); bytes && *bytes >= kSmallestMemoryLimit) {
      options.engine.engineMemoryLimit = *bytes;
      return std::nullopt;
    }
    return "option " + std::string(optionName) +
           " takes a size of at least 64M, such as 512M, 2G or 1048576 (bytes), not " +
           Quoted(value);
  case Option::Names: // read with --multipage in mind, once every option is known
    // An empty template is stored as well; ConflictBetween takes it to mean that none was given.
    options.engine.imageNames = std::string(value);
    return std::nullopt;
  case Option::LossyQuality:
    // The range starts at 1 because ConflictBetween reads any value above 0 as a sign that the
    // option was given.
    return ReadNumberInRange(optionName, value, 1, 100, "(100 is best)",
                             options.engine.encoding.lossyQuality);
  case Option::Lossless:
    options.engine.encoding.lossless = true;
    break;
  case Option::Progressive:
    options.engine.encoding.progressive = true;
    break;
  case Option::Box:
    if (const auto box = LookUpName(kBoxNames, value)) {
      options.engine.pageBox = *box;
      return std::nullopt;
    }
    return "unknown page box " + Quoted(value) + " (choose media, crop, trim, bleed or art)";
  case Option::NoAnnotations:
    options.engine.drawAnnotations = false;
    break;
  case Option::Multipage:
    options.engine.multipage = true;
    break;
  case Option::Colour:
    if (const auto colour = LookUpName(kColourNames, value)) {
      options.engine.colour = *colour;
      return std::nullopt;
    }
    return "unknown colour mode " + Quoted(value) + " (choose rgb, grey or mono)";
  case Option::Grey:
    // Writes the same field as --colour, so the later of the two counts: "--grey --colour mono"
    // ends as mono, without a conflict.
    options.engine.colour = ColourMode::Grey;
    break;
  case Option::Dither:
    options.engine.dither = true;
    break;
  case Option::Transparent:
    options.engine.transparent = true;
    break;
  case Option::FilesFrom:
    return ReadName(optionName, value, "file name", options.filesFrom);
  case Option::PasswordFile:
    return ReadName(optionName, value, "file name", options.passwordFile);
  case Option::Quiet:
    options.quiet = true;
    break;
  case Option::SkipExisting:
    options.engine.skipExisting = true;
    break;
  case Option::Json:
    options.json = true;
    break;
  case Option::NulSeparated:
    options.nulSeparated = true;
    break;
  case Option::PasswordStdin:
    options.passwordFromStdin = true;
    break;
  // ParseCommandLine answers these two before it calls this function; the cases are here so that
  // the switch names every option.
  case Option::Help:
  case Option::Version:
    break;
  }
  return std::nullopt;
}

// How big every image is made: by one of the qualities, a resolution or a longer side.
bool ChoosesSize(Option option) {
  // An option added here also belongs in the message of ConflictBetween that lists the size
  // options.
  return option == Option::Quality || option == Option::Resolution || option == Option::ScaleTo;
}

// What the colour options ask that the format, or each other, cannot give.
std::optional<std::string> ColourConflict(const ConversionOptions& options) {
  // The order of the tests decides which message is given when several apply: a transparent mono
  // JPEG is reported for mono, not for transparency.
  const ConvertOptions& engine = options.engine;
  const bool jpeg = options.imageFormat == ImageFormat::Jpeg;
  const bool mono = engine.colour == ColourMode::Mono;
  if (engine.dither && !mono) {
    return "option --dither is for --colour mono";
  }
  // The help gives jpeg as the default format, so --colour mono without -f ends here too; that is
  // why the message names formats to choose.
  if (mono && jpeg) {
    return "JPEG has no black and white: choose --colour grey, or -f png, tiff or gif for mono";
  }
  if (engine.transparent && jpeg) {
    return "JPEG has no transparency: choose -f png, webp, tiff or gif for --transparent";
  }
  // Black and white is written one bit a pixel (CCITT Group 4 in TIFF), which has no room for
  // alpha; a mono image with transparency would silently be 8-bit grey and alpha instead.
  if (engine.transparent && mono) {
    return "choose one of --transparent and --colour mono: black and white is written one bit "
           "a pixel, without transparency";
  }
  return std::nullopt;
}

// What the options say together that none says alone.
std::optional<std::string> ConflictBetween(const ConversionOptions& options, int sizeChoices) {
  // Counts different size options, not how often they occur: "-r 150 -r 300" counts as 1 and
  // passes, while "-q good -r 300" counts as 2. The values stored in options could not show this
  // by themselves.
  if (sizeChoices > 1) {
    return "choose one of -q, -r and --scale-to";
  }
  if (options.engine.multipage && options.imageFormat != ImageFormat::Tiff) {
    return "option --multipage is for -f tiff";
  }
  // The template is parsed only to check it, and the parsed result is dropped. This waits until
  // all options are read because --multipage, which may come after --name, decides which fields
  // the template may use.
  if (!options.engine.imageNames.empty()) {
    std::string error;
    if (!NameTemplate::Parse(options.engine.imageNames, error,
                             options.engine.multipage ? NameScope::Document : NameScope::Page))
      return error;
  }
  const EncodingChoices& encoding = options.engine.encoding;
  const bool jpeg = options.imageFormat == ImageFormat::Jpeg;
  const bool webp = options.imageFormat == ImageFormat::Webp;
  // A quality above 0 means that --lossy-quality was given, since ApplyOption accepts nothing
  // lower.
  if (encoding.lossyQuality > 0 && !jpeg && !webp) {
    return "option --lossy-quality is for -f jpeg and -f webp";
  }
  if (encoding.lossless && !webp) {
    return "option --lossless is for -f webp";
  }
  // The test before this one has already returned for other formats, so the format is webp
  // whenever lossless is set here.
  if (encoding.lossless && encoding.lossyQuality > 0) {
    return "choose one of --lossless and --lossy-quality";
  }
  if (encoding.progressive && !jpeg) {
    return "option --progressive is for -f jpeg";
  }
  if (auto conflict = ColourConflict(options)) {
    return conflict;
  }
  if (!options.passwordFile.empty() && options.passwordFromStdin) {
    return "choose one of --password-file and --password-stdin";
  }
  // "-" as the list's name stands for standard input. The password would be its first line, so
  // that line could not also be read as a path.
  if (options.passwordFromStdin && options.filesFrom == "-") {
    return "standard input cannot hold both the password and the list of files";
  }
  // -0 only changes how a list is split, so without a list it would have no effect; it is refused
  // instead of being ignored.
  if (options.nulSeparated && options.filesFrom.empty()) {
    return "option -0 is for the list of --files-from";
  }
  // Either a file argument or a list is enough, and whether the list names any document is not
  // known yet. Being the last test, it lets a mistake in the options be reported before the
  // missing files.
  if (options.files.empty() && options.filesFrom.empty()) {
    return "no PDF files given";
  }
  return std::nullopt;
}

// A lone "-" is not an option and goes on as a file name, and so does an empty argument, for which
// the size test also keeps front() from being called. "--" does pass and is dealt with by the
// caller.
bool IsOption(std::string_view arg) {
  return arg.size() > 1 && arg.front() == '-';
}

} // namespace

// Stops at the first argument that decides the result. "--help --bogus" therefore shows the help,
// while "--bogus --help" reports an unknown option. Help and version also return before
// ConflictBetween, so they need no files and no consistent options.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ConversionOptions options;
  bool optionsEnded = false;
  std::set<Option> sizeChoices; // a set, so that repeating one is no conflict
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // After "--" everything is a file name, including "-a.pdf" and a second "--". File names are
    // collected in the order given and may stand between options.
    if (optionsEnded || !IsOption(arg)) {
      options.files.emplace_back(arg);
      continue;
    }
    // Has to come before the lookup: "--" is not in kOptions and would be reported as an unknown
    // option.
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Options are never run together ("-0h"): only a value may follow a short option's letter.
    const auto [name, attached] = SplitAttachedValue(arg);
    const OptionName* option = OptionNamed(name);
    // The message quotes the whole argument, so "--quiet=yes" is shown as typed and not merely as
    // "--quiet". The null test has to come first, as the second one reads through the pointer.
    if (option == nullptr || (attached && option->takes == Takes::Nothing)) {
      return UsageError{"unknown option " + Quoted(arg)};
    }
    if (option->option == Option::Help) {
      return ShowHelp{};
    }
    if (option->option == Option::Version) {
      return ShowVersion{};
    }
    // Stays empty for an option that takes nothing; ApplyOption does not look at it in those
    // cases.
    std::string_view value = attached.value_or("");
    // Asks whether a value was attached, not whether it is empty, so that "--name=" keeps its
    // empty value and leaves the next argument alone.
    if (option->takes == Takes::Value && !attached) {
      if (i + 1 == args.size()) {
        return UsageError{"option " + Quoted(name) + " needs a value"};
      }
      // Moving i on keeps the loop from reading the value again as a file or an option. The next
      // argument is taken whatever it looks like: in "-o -q", the folder is named "-q".
      value = args[++i];
    }
    if (auto error = ApplyOption(option->option, name, value, options)) {
      return UsageError{std::move(*error)};
    }
    // Reached only when the value was accepted, so a refused size is reported for itself and not
    // as a conflict.
    if (ChoosesSize(option->option)) {
      sizeChoices.insert(option->option);
    }
  }
  // Runs once, when all arguments are stored, because the file names, the format and --multipage
  // can each come after the options they are checked against.
  if (auto conflict = ConflictBetween(options, static_cast<int>(sizeChoices.size()))) {
    return UsageError{std::move(*conflict)};
  }
  return options;
}

// Turns a list counted from 1 into zero-based ranges with both ends included: "1-3,7,10-" gives 0
// to 2, 6 to 6, and 9 to kToLastPage. The ranges keep the order typed, and overlaps and repeats
// are not merged. One bad item refuses the whole list. Whether the pages exist is not checked,
// since no document is open here.
std::optional<std::vector<PageRange>> ParsePageList(std::string_view text) {
  std::vector<PageRange> ranges;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma the position is npos, and substr then takes all that is left; the same holds
    // for the dash in the item.
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    // An empty item has no number, which refuses "", "1," and "1,,2". So does an item that begins
    // with a dash: in "-5" the text before the dash is empty.
    const std::optional<int> first = WholeNumber(item.substr(0, dash));
    if (!first || *first < 1) {
      return std::nullopt;
    }
    // A single page is a range with equal ends. The test above ensures that the number is at least
    // 1, so the index cannot fall below 0.
    PageRange range{*first - 1, *first - 1};
    if (dash != std::string_view::npos) {
      const std::string_view lastText = item.substr(dash + 1);
      const std::optional<int> last = WholeNumber(lastText);
      // Has to be tested before last is: WholeNumber gives none for an empty text as well, and
      // "10-" would otherwise be refused as a bad number.
      if (lastText.empty()) {
        range.lastPage = PageRange::kToLastPage;
      } else if (!last || *last < *first) {
        return std::nullopt;
      } else {
        range.lastPage = *last - 1;
      }
    }
    ranges.push_back(range);
    // The only successful way out of the loop, reached after an item was added, so a returned list
    // is never empty.
    if (comma == std::string_view::npos) {
      return ranges;
    }
    text.remove_prefix(comma + 1);
  }
}

// Reads a number of bytes with an optional unit letter in either case: "1048576" is taken as it
// is, and "2G" is 2 shifted by 30 bits, 2147483648. Only one letter is understood, so "512MB" is
// refused. Zero is a valid result here; the caller sets the minimum.
std::optional<std::size_t> ParseMemorySize(std::string_view text) {
  std::size_t shift = 0;
  if (!text.empty()) {
    constexpr std::string_view kUnits = "KMGT";
    const std::size_t unit =
        kUnits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text.back()))));
    if (unit != std::string_view::npos) {
      // The position in kUnits gives the power of 1024: M is at index 1, so the shift is 10 * 2 =
      // 20, and "512M" becomes 536870912.
      shift = 10 * (unit + 1);
      text.remove_suffix(1);
    }
  }
  std::size_t number = 0;
  // Checked after the unit is cut off, so that "M" alone, now empty, is refused.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The limit is shifted down instead of the number up, because bits lost in a left shift could
  // not be noticed afterwards. With a 64-bit size_t and T, the largest number allowed is 16777215;
  // "16777216T" is refused.
  if (error != std::errc() || end != text.data() + text.size() ||
      number > (std::numeric_limits<std::size_t>::max() >> shift)) {
    return std::nullopt;
  }
  return number << shift;
}

// The short text, complete with its final line break. The continuation lines are indented by seven
// spaces to stand beneath the text after "Usage: ", whatever the program's name is. Alternative
// spellings such as --color are left to the help.
std::string UsageLine(std::string_view programName) {
  const std::string name(programName);
  return "Usage: " + name +
         " [-f jpeg|png|gif|tiff|webp] [-q QUALITY | -r DPI | --scale-to PIXELS]\n"
         "       [--lossy-quality N | --lossless] [--progressive]\n"
         "       [--box media|crop|trim|bleed|art] [--no-annotations] [--multipage]\n"
         "       [--colour rgb|grey|mono [--dither]] [--transparent]\n"
         "       [-p PAGES] [-o DIR [--keep-folders ROOT]] [--name TEMPLATE] [-j N]\n"
         "       [--skip-existing] [--json] [--quiet] [--files-from FILE [-0]]\n"
         "       [--memory-limit SIZE] [--password-file FILE | --password-stdin] [--] FILE...\n"
         "Try '" +
         name + " --help' for more information.\n";
}

// Builds the full help, with the program's name put into its first line only. The limits and
// choices in it are plain text, while ApplyOption uses constants and tables for several of them,
// so both places have to change together.
std::string HelpText(std::string_view programName) {
  const std::string name(programName);
  // These are ordinary string literals, not a format string: percent signs and braces such as
  // {page:4} are printed as they stand. A backslash meant for the reader has to be doubled, so
  // "\\n" in the source is shown as \n.
  return "Usage: " + name +
         " [OPTION]... [--] FILE...\n"
         "Turns every page of each PDF FILE into one image file in the output folder, named\n"
         "after the document and the zero-based page number (report_0000.jpg, report_0001.jpg,\n"
         "...). Every image records the document it was made from (its absolute path, in the\n"
         "image's own metadata). An image of the same document left by an earlier run is\n"
         "replaced; a document whose images would replace those of another document (the same\n"
         "name, another folder, in this run or an earlier one) fails before it writes anything.\n"
         "An image that records no document (an older version's) is made anew, never skipped.\n"
         "--keep-folders keeps such names apart.\n"
         "\n"
         "Options:\n"
         "  -f, --format FORMAT    image format: jpeg (default), png, gif, tiff (Deflate) or\n"
         "                         webp\n"
         "      --lossy-quality N  quality of jpeg and lossy webp, 1 to 100 (default: 75 for\n"
         "                         jpeg, 80 for webp)\n"
         "      --lossless         webp without loss\n"
         "      --progressive      progressive jpeg, which shows whole while it loads\n"
         "  -q, --quality QUALITY  page magnification: low (100 %), normal (200 %, default),\n"
         "                         good (300 %) or super (400 %)\n"
         "  -r, --resolution DPI   render at DPI dots per inch (36 to 2400) instead\n"
         "      --scale-to PIXELS  make the longer side of every image PIXELS long (1 to\n"
         "                         32767), aspect kept; -q, -r and --scale-to exclude each other\n"
         "      --box BOX          the area of each page that becomes its image: media, crop\n"
         "                         (default, as viewers show the page), trim, bleed or art. A\n"
         "                         box the page lacks falls back as PDF readers do (trim, bleed\n"
         "                         and art to crop, crop to media); a box is cut to the media\n"
         "                         box\n"
         "      --no-annotations   draw the page's content alone, without its annotations\n"
         "                         (comments, stamps, highlights) and form fields\n"
         "      --multipage        with -f tiff: one file per document, NAME.tif, holding its\n"
         "                         pages in order. It gets its name only once every page is in\n"
         "                         it: a document stopped or failed on the way leaves no file.\n"
         "                         --name then names the file: {name} and {count} only\n"
         "                         (default: {name}); --skip-existing leaves a document whose\n"
         "                         file of the same document is there\n"
         "      --colour MODE      the colours the images keep: rgb (default), grey (one\n"
         "                         channel in every format) or mono (black and white: one bit a\n"
         "                         pixel in png, CCITT Group 4 in tiff, two colours in gif; not\n"
         "                         for jpeg). --color is the same option, gray the same as grey\n"
         "      --grey, --gray     the same as --colour grey\n"
         "      --dither           mono by error diffusion, for photographs, instead of the\n"
         "                         threshold that suits text and line art\n"
         "      --transparent      leave the page's background transparent (alpha in png, webp\n"
         "                         and tiff, a transparent colour in gif); not for jpeg, nor\n"
         "                         with --colour mono\n"
         "  -p, --pages PAGES      convert only these pages, counted from 1: a list of pages\n"
         "                         and ranges such as 1-3,7,10- (10- runs to the last page).\n"
         "                         Images keep the names of a whole run: page 7 of report.pdf\n"
         "                         is report_0006.jpg. A page the document does not have fails\n"
         "                         that document before it writes anything.\n"
         "  -o, --output DIR       existing folder for the images (default: the current folder)\n"
         "      --keep-folders ROOT  write each document's images beneath DIR in the document's\n"
         "                         folder relative to ROOT, making the folders: ROOT/a/x.pdf\n"
         "                         gives DIR/a/x_0000.jpg. A document outside ROOT fails.\n"
         "      --name TEMPLATE    name the images by TEMPLATE, then the format's extension:\n"
         "                         {name} is the document's file name without .pdf, {page}\n"
         "                         the page counted from 0, {number} from 1, {count} the\n"
         "                         document's pages; {page:4} pads with zeros to 4 digits;\n"
         "                         {{ and }} are braces. Default: {name}_{page:4}. A template\n"
         "                         with no {page} or {number} (with them, for --multipage),\n"
         "                         or with a '/', is refused.\n"
         "  -j, --threads N        worker threads that render and encode pages (1 to 256;\n"
         "                         default: one for each processor core)\n"
         "      --memory-limit SIZE  most memory that drawing pages may take at once, in bytes\n"
         "                         or with K, M, G or T (powers of 1024): 512M, 2G. At least\n"
         "                         64M. Default: a quarter of the machine's memory (256M to\n"
         "                         4G), and at most half of the memory limit of the container\n"
         "                         or control group the program runs in. The program needs\n"
         "                         some room beyond it for its code and its image encoders.\n"
         "      --skip-existing    leave a page whose image of the same document already exists\n"
         "                         under its final name as it is: images get that name only\n"
         "                         once complete (and, with this option, on the disk), so a\n"
         "                         run that was ended and started again finishes the job\n"
         "                         without redoing it. An empty or cut-short image is made\n"
         "                         again.\n"
         "      --files-from FILE  also convert the documents listed in FILE, one path a line\n"
         "                         ('-': standard input); a CR before the line break is part\n"
         "                         of the line end\n"
         "  -0, --null             the list of --files-from ends every path with a NUL byte\n"
         "                         instead of a line break (as find -print0 writes it)\n"
         "      --json             one JSON object per document instead of the text lines\n"
         "      --password-file FILE  the password for encrypted documents is the first line\n"
         "                         of FILE\n"
         "      --password-stdin   read that password from the first line of standard input\n"
         "                         (at a terminal it is asked for and not shown)\n"
         "      --quiet            no progress bar\n"
         "  -h, --help             show this help and exit\n"
         "      --version          show the version and the licence and exit\n"
         "  --                     every argument after this one is a file name, even when it\n"
         "                         begins with '-'\n"
         "\n"
         "A password is never taken from the command line, where every user of the machine\n"
         "can read it. A document that needs one and gets none or a wrong one fails with a\n"
         "message that says so.\n"
         "\n"
         "Every file given is converted, even when an earlier one fails. One line per document\n"
         "goes to standard output:\n"
         "  PATH: Completed (N pages)\n"
         "  PATH: Completed (N pages, M skipped)   with --skip-existing, M images were there\n"
         "  PATH: Error: MESSAGE\n"
         "  PATH: Stopped\n"
         "With --json each line is instead an object written as the document ends:\n"
         "  {\"path\": PATH, \"status\": \"completed\" | \"failed\" | \"stopped\",\n"
         "   \"pages_written\": N, \"pages_skipped\": M, \"images\": [written image paths],\n"
         "   \"skipped_images\": [image paths left as found], \"warnings\": [pages written\n"
         "   with errors in their content, the PDF engine's warnings], \"message\": MESSAGE\n"
         "   (on failure)}\n"
         "A text that is not valid UTF-8 is shown with U+FFFD in place of the bad bytes, and\n"
         "its exact bytes follow as an array of numbers in a field named with _bytes added\n"
         "(path_bytes, images_bytes, ...).\n"
         "In these lines, the progress bar and warnings, control characters in names and\n"
         "messages are escaped: \\n, \\r, \\t, \\\\ for a backslash, \\xNN for other control\n"
         "bytes and bytes that are not UTF-8, \\uNNNN for C1 controls and bidirectional marks.\n"
         "A page drawn past errors in its content is written as far as it could be drawn, with\n"
         "a \"Warning:\" line on standard error naming it; each warning of the PDF engine or its\n"
         "image decoders gets such a line too, named for its page, repeats counted. A page that\n"
         "cannot be drawn within the memory budget fails its document with a message that says\n"
         "so; it is never written with fonts or images left out, and the program is not ended by\n"
         "the system for it. A document whose page tree is broken has its pages found in the\n"
         "file instead, with a warning that says so. A document or page still being opened,\n"
         "loaded, drawn or encoded after 120 seconds fails its document.\n"
         "A progress bar is drawn on standard error when it is a terminal, except with --json.\n"
         "\n"
         "Ctrl-C (SIGINT) stops after the page being written (or gives that page up when it has\n"
         "been opening, loading or drawing for more than a few seconds): that document is\n"
         "reported as Stopped and the documents after it are not started. A second Ctrl-C,\n"
         "SIGTERM or SIGHUP ends the program at once, by that signal; the page being written\n"
         "then leaves no file behind, and a line being written is finished first. Each line\n"
         "leaves in one write. Signals that the program was started with ignored stay ignored.\n"
         "A file-size limit (ulimit -f) fails the document whose image passes it (\"File too\n"
         "large\"), not the run.\n"
         "SIGPIPE does not stop the conversion: when standard output is closed early, every\n"
         "document is still converted, then the program says so on standard error and exits 1.\n"
         "\n"
         "Exit status:\n"
         "  0    every document was converted\n"
         "  1    at least one document failed\n"
         "  2    the command line is wrong (a page list or a resolution included), a list or\n"
         "       password file cannot be read, or the output folder does not exist or cannot\n"
         "       be written to\n"
         "  130  stopped by Ctrl-C (SIGINT)\n";
}

} // namespace quorvane::cli
