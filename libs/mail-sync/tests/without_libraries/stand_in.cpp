// A shared object under the soname of a library the program loads on first use, with none of its functions:
// found first on the library path, it is what a machine without the real one (or with a broken one) gives.
