int main() { return 0; } // placeholder until the batch program lands
