/* A minimal program that stands in for the setup stub at the front of test packages. */
int main(void) { return 0; }
