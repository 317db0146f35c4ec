// The live player: orvale-sc55.
int main() { return 0; }
