// Host of a precompiled header that test executables or Qt Widgets units share
// (cmake/Vandrel.cmake).
int main() { return 0; }
