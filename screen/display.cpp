// Screen toolkit: terminal output to the caller and the local screen.
