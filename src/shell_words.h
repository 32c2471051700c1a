// Command lines that wflo prints for a person to paste: each word is quoted for a POSIX shell
// only where the shell would otherwise split or expand it, so the usual line stays plain
// (`wflo pull 42`) and a path with a space or a `$` still arrives as one argument.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

// The word as is when every byte is one the shell takes literally, else in single quotes
// (a quote inside becomes '\''); an empty word is ''.
std::string shell_word(std::string_view word);

// Always in single quotes, for a word that is user text even when it looks plain.
std::string shell_quoted(std::string_view word);

// The words joined by spaces, each through shell_word.
std::string shell_line(std::initializer_list<std::string_view> words);
