#ifndef GeomFeTestSupport_H
#define GeomFeTestSupport_H
#endif
