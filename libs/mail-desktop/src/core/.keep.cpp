// An empty library is not a library to every generator; this unit keeps the target whole until it has
// sources of its own.
