// The program settings read from the configuration file.
