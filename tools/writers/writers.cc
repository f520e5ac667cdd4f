namespace quentox {}
