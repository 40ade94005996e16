// Placeholder for the API reference viewer script, which replaces this file.
