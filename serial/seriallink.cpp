// The serial link: back ends on the inherited connection and on a serial device.
