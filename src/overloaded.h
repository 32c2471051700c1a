// One callable out of several lambdas, for std::visit over a subcommand variant: a missing
// alternative does not compile.
#pragma once

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
