#include "app/forms/Unit2.h"

#include <cctype>
#include <iterator>
#include <string>
#include <vector>

TForm2* Form2 = nullptr;

TForm2::TForm2(ui::TComponent* owner) : ui::TForm(owner) {
    Name = "Form2";
    Caption = "Help";
    Left = 262;
    Top = 178;
    Width = 405;
    Height = 422;
    Position = ui::TPosition::Designed;
    Memo1.Name = "Memo1";
    Memo1.ScrollBars = ui::TScrollStyle::Vertical;
    Memo1.WordWrap = true;

    for (const std::string& paragraph : HelpParagraphs(HelpTextLines()))
        Memo1.Lines.Add(paragraph);
}

std::vector<std::string> HelpTextLines() {
    // The help text of the system's design, line by line.
    const std::string equals(44, '=');
    const char* const text[] = {
        equals.c_str(),
        "Quorvane.",
        equals.c_str(),
        "",
        "This utility will check and report 2 things -",
        "",
        "1. the Com Ports available on your computer.",
        "2. search for a GPS connected to a port.",
        "",
        "If nothing is reported the first time, try running the program several times",
        " to confirm the reported results.",
        "",
        equals.c_str(),
        "HOW TO USE",
        equals.c_str(),
        "",
        "1. To check the Com Ports available on your computer.",
        "-----------------------------------------------------",
        // The button as the window names it (the text once said "Find Com Ports").
        "Click on the \"Show Com Ports\" button.  The programs will check for the PC for",
        "the existence of com ports. The ports found will be listed in the report window.",
        "",
        "The report can be -",
        "  * OK - the port can be opened.",
        "  * In Use - the port is already in use.",
        "  * or Various Error conditions.",
        "",
        "2. To Find a GPS.",
        "-----------------",
        "",
        "Click on the \"Find GPS\" button.",
        "The program will check the com ports which have been found and check",
        "these ports for incoming a GPS.",
        "",
        equals.c_str(),
    };
    return std::vector<std::string>(std::begin(text), std::end(text));
}

std::vector<std::string> HelpParagraphs(const std::vector<std::string>& lines) {
    // A line whose first character other than a space is a small letter goes on the sentence
    // of the line before it: with a space between the two, unless it starts with its own.
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        const std::size_t first = line.find_first_not_of(' ');
        const bool continues = !out.empty() && !out.back().empty() &&
                               first != std::string::npos &&
                               std::islower(static_cast<unsigned char>(line[first]));
        if (!continues) {
            out.push_back(line);
        } else {
            if (line[0] != ' ') out.back() += ' ';
            out.back() += line;
        }
    }
    return out;
}
