// Host of a precompiled header the test executables share (cmake/Vandrel.cmake).
int main() { return 0; }
