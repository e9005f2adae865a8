// The man page, made from the program's own help texts so that the two
// never disagree.
#include <sstream>

#include "cli/CliCommands.h"

namespace veltrane::cli {

namespace {

// Text as roff shows it: backslashes and leading dots or quotes escaped.
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (c == '\\') {
      // roff prints \e as one backslash; a bare one would start an escape sequence.
      out += "\\e";
    } else if (c == '-') {
      // An escaped hyphen comes out as a real minus sign, so that an option copied from the page
      // still works.
      out += "\\-";
    } else if (lineStart && (c == '.' || c == '\'')) {
      // The zero-width \& moves the dot or quote off the line start, where roff would read it as a
      // request and drop the line.
      out += "\\&";
      out += c;
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

void Options(std::ostringstream& page, const CLI::App& command) {
  for (const CLI::Option* option : command.get_options()) {
    // An empty group is how CLI11 marks a hidden option. Help is left out of the page on purpose
    // here and in Synopsis alike.
    if (option->get_group().empty() || option->get_name() == "--help") continue;
    std::string name = option->get_name(false, true);
    if (option->get_positional()) continue;
    // The value's name, without the range a check appends to it.
    const std::string value = option->get_type_name().substr(0, option->get_type_name().find(':'));
    // A flag takes no value, so its name stands alone.
    if (option->get_items_expected_max() > 0 && !value.empty()) name += " " + value;
    page << ".TP\n.B " << Roff(name) << "\n" << Roff(option->get_description()) << "\n";
  }
}

// Each part brings its own leading blank, so the result joins straight onto the command's name:
// "read" becomes "read [options] SELECTOR OFFSET LENGTH", and the many-worded TEXT of exec becomes
// "TEXT...".
std::string Synopsis(const CLI::App& command) {
  std::string synopsis;
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_positional()) {
      const std::string name = option->get_name();
      synopsis += " " + (option->get_required() ? name : "[" + name + "]");
      if (option->get_items_expected_max() > 1) synopsis += "...";
    }
  }
  bool hasOptions = false;
  for (const CLI::Option* option : command.get_options()) {
    hasOptions = hasOptions || (!option->get_positional() && option->get_name() != "--help");
  }
  return (hasOptions ? " [options]" : "") + synopsis;
}

void Commands(std::ostringstream& page, const CLI::App& parent, const std::string& prefix) {
  // The filter that accepts everything lists the declared commands; without a filter CLI11 gives
  // the ones parsed from the command line.
  for (const CLI::App* command : parent.get_subcommands([](const CLI::App*) { return true; })) {
    const std::string name = prefix + command->get_name();
    if (command->get_subcommands([](const CLI::App*) { return true; }).empty()) {
      page << ".TP\n.B " << Roff(name) << Roff(Synopsis(*command)) << "\n" << Roff(command->get_description()) << "\n";
      // Collected apart first, so that the indented .RS block is written only when there is an
      // option to put in it.
      std::ostringstream options;
      Options(options, *command);
      if (!options.str().empty()) page << ".RS\n" << options.str() << ".RE\n";
    } else {
      // A command with subcommands gets no entry of its own; its name becomes the prefix of
      // theirs.
      Commands(page, *command, name + " ");
    }
  }
}

}  // namespace

std::string ManPage(const CLI::App& app) {
  std::ostringstream page;
  page << ".TH VELTRANE\\-CLI 1 \"\" \"Veltrane\" \"User Commands\"\n"
       << ".SH NAME\nveltrane\\-cli \\- " << Roff(app.get_description()) << "\n"
       << ".SH SYNOPSIS\n.B veltrane\\-cli\n[options] COMMAND [arguments]\n"
       << ".SH OPTIONS\n";
  Options(page, app);
  page << ".SH COMMANDS\n";
  Commands(page, app, "");
  // Each line of the footer is a paragraph of its own: roff would fill them into one.
  page << ".SH NOTES\n";
  std::istringstream notes(app.get_footer());
  for (std::string note; std::getline(notes, note);) {
    if (!note.empty()) page << ".PP\n" << Roff(note) << "\n";
  }
  page << ".SH FILES\n.TP\n.B Veltrane.ini\nThe settings file beside the program, the one the windows use.\n";
  return page.str();
}

}  // namespace veltrane::cli
