#pragma once
// The desktop program's entry: "--help", start-up, then the window and the run loop. Returns the exit status:
// 0 after "--help" and when the run loop ends, 1 after printing a start-up failure.

namespace corvenzo {

int main(int argc, char** argv);

}  // namespace corvenzo
