// Keeps object libraries that have no module yet buildable.
